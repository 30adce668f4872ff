#pragma once
// Ways a job database stops taking writes, made real for a test (they hold as root, where file modes
// refuse nothing):
//   - Locked: a second connection holds the database's write lock in an open transaction, as another
//     program writing to it would: reads go on, every write waits and then fails.
//   - Full: the process may not write past the first byte of any file (its file size limit), so the
//     journal a write needs cannot be written: the disk answers as a full one does. Engine tests run
//     one per process, so the limit touches nothing else; SIGXFSZ is ignored while it holds.
//   - Immutable: the file carries the file system's immutable flag; not every file system (or
//     container) allows it, so made() tells whether it took.
// Each undoes itself when it goes.
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>

namespace unwritable {

enum class Kind { Locked, Full, Immutable };

inline const char* name(Kind kind)
{
    switch (kind) {
    case Kind::Locked:
        return "locked";
    case Kind::Full:
        return "full";
    case Kind::Immutable:
        return "immutable";
    }
    return "";
}

class Fixture {
public:
    Fixture(Kind kind, const std::string& path) : kind_(kind), path_(path)
    {
        switch (kind) {
        case Kind::Locked:
            if (sqlite3_open(path.c_str(), &holder_) == SQLITE_OK &&
                sqlite3_exec(holder_, "begin immediate", nullptr, nullptr, nullptr) == SQLITE_OK) {
                made_ = true;
            }
            break;
        case Kind::Full:
            if (::getrlimit(RLIMIT_FSIZE, &saved_) == 0) {
                previous_ = std::signal(SIGXFSZ, SIG_IGN);
                rlimit small = saved_;
                small.rlim_cur = 1;
                made_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
            }
            break;
        case Kind::Immutable:
            made_ = setImmutable(true);
            break;
        }
    }

    ~Fixture() { undo(); }

    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    bool made() const { return made_; }

    void undo()
    {
        if (!made_) {
            return;
        }
        made_ = false;
        switch (kind_) {
        case Kind::Locked:
            sqlite3_exec(holder_, "rollback", nullptr, nullptr, nullptr);
            sqlite3_close(holder_);
            holder_ = nullptr;
            break;
        case Kind::Full:
            ::setrlimit(RLIMIT_FSIZE, &saved_);
            std::signal(SIGXFSZ, previous_);
            break;
        case Kind::Immutable:
            setImmutable(false);
            break;
        }
    }

private:
    bool setImmutable(bool on)
    {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    Kind kind_;
    std::string path_;
    bool made_ = false;
    sqlite3* holder_ = nullptr;
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

}  // namespace unwritable
