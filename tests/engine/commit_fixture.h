#pragma once
// A fixture for tests of the commit calls and the answers the engine reads: the job "g" with a movie
// pending, or a finished job whose commits run as global ones, the commit URLs the publish screen
// writes, and the ticks of the engine's log lines that tell when each call and each wait happened.
#include "upload_fixture.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace uploadtest {

class CommitFixture : public UploadFixture {
protected:
    std::string url(const std::string& path, const std::string& query)
    {
        return "post://" + service.hostPort() + path + "?" + query;
    }

    // The job "g" for a file of `size` bytes, its whole file pending, with the given commit lists.
    std::string addMovie(size_t size, const std::string& adddata = "||")
    {
        const std::string bytes = writeFile("movie.flv", size);
        id = insertJob({.guid = "g", .filename = dir / "movie.flv"}, size);
        exec("update localmedia set adddata=" + quote(adddata) + " where guid='g'");
        return bytes;
    }

    // A finished job whose pre list holds `adddata`'s commits, with the scid "sc9".
    void addFinished(const std::string& guid, const std::string& adddata)
    {
        insertJob({.guid = guid, .status = 3, .usertoken = "tok1", .uploadtoken = "sc9"});
        exec("update localmedia set adddata=" + quote(adddata) + " where guid=" + quote(guid));
    }

    bool finished(const std::string& guid = "g")
    {
        return waitFor([guid](const Record& r) { return r.has(5, 2, guid, "3"); });
    }

    // Ticks of the log lines beginning with `prefix`.
    static std::vector<uint64_t> ticks(const Record& r, const std::string& prefix)
    {
        std::vector<uint64_t> out;
        for (const auto& line : r.lines) {
            if (line.message.rfind(prefix, 0) == 0) {
                out.push_back(line.tick);
            }
        }
        return out;
    }

    uint32_t id = 0;
};

// The same commits run for the current job ("g", its movie uploading) or, once a job's upload is done,
// as global commits of the finished job "done": the test's parameter says which.
class CurrentOrFinishedJob : public CommitFixture, public ::testing::WithParamInterface<bool> {
protected:
    bool finishedJob() const { return GetParam(); }
    std::string guid() const { return finishedJob() ? "done" : "g"; }

    void startWith(const std::string& pre)
    {
        if (finishedJob()) {
            addFinished("done", pre + "||");
        } else {
            bytes = addMovie(100000, pre + "||");
        }
        upload_manager_startjob();
    }
    // Every commit is answered and the job is at its end: finished, or its last global commit done.
    bool settled(size_t commits)
    {
        if (!finishedJob()) {
            return finished();
        }
        return waitFor([commits](const Record& r) { return r.count(5, 0, "done", "") >= commits; },
                       std::chrono::seconds(30));
    }

    std::string bytes;
};

}  // namespace uploadtest
