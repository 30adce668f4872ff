#pragma once
// Ways a job database stops taking writes, made real for a test (they hold as root, where file modes
// refuse nothing):
//   - Locked: a second connection holds the database's write lock in an open transaction, as another
//     program writing to it would: reads go on, every write waits and then fails.
//   - Full: the process may not write past the first byte of any file (its file size limit), so the
//     journal a write needs cannot be written: the disk answers as a full one does. Engine tests run
//     one per process, so the limit touches nothing else; SIGXFSZ is ignored while it holds.
//   - ReadOnly: the file carries the file system's immutable flag. Where the process may not set it
//     (no CAP_LINUX_IMMUTABLE, or a file system without the flag) but file modes bind it (not root),
//     the file and its folder lose their write permission instead, so that neither the file nor a
//     journal beside it can be written. Where neither holds, made() is false: a test then skips, saying
//     why, rather than pass having checked nothing.
// Each undoes itself when it goes.
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>

namespace unwritable {

enum class Kind { Locked, Full, ReadOnly };

inline const char* name(Kind kind)
{
    switch (kind) {
    case Kind::Locked:
        return "locked";
    case Kind::Full:
        return "full";
    case Kind::ReadOnly:
        return "read-only";
    }
    return "";
}

class Fixture {
public:
    Fixture(Kind kind, const std::string& path) : kind_(kind), path_(path)
    {
        switch (kind) {
        case Kind::Locked:
            // Waits for a write under way to end, as another program would.
            if (sqlite3_open(path.c_str(), &holder_) == SQLITE_OK && sqlite3_busy_timeout(holder_, 10000) == SQLITE_OK &&
                sqlite3_exec(holder_, "begin immediate", nullptr, nullptr, nullptr) == SQLITE_OK) {
                made_ = true;
            } else {
                sqlite3_close(holder_);
                holder_ = nullptr;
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
        case Kind::ReadOnly:
            immutable_ = setImmutable(true);
            made_ = immutable_ || takeWritePermission();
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
        case Kind::ReadOnly:
            if (immutable_) {
                setImmutable(false);
            } else {
                ::chmod(path_.c_str(), fileMode_);
                ::chmod(folder().c_str(), folderMode_);
            }
            break;
        }
    }

    // Why made() is false, for a test that skips.
    std::string reason() const
    {
        return std::string("this file system or process cannot make a ") + name(kind_) + " database" +
               (kind_ == Kind::ReadOnly ? " (no immutable flag, and file modes do not bind the process)" : "");
    }

private:
    std::string folder() const
    {
        const size_t slash = path_.rfind('/');
        return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path_.substr(0, slash);
    }

    // Takes the write permission of the file and its folder; true when that binds this process.
    bool takeWritePermission()
    {
        struct stat file {};
        struct stat dir {};
        if (::stat(path_.c_str(), &file) != 0 || ::stat(folder().c_str(), &dir) != 0) {
            return false;
        }
        fileMode_ = file.st_mode & 07777;
        folderMode_ = dir.st_mode & 07777;
        const mode_t nowrite = S_IWUSR | S_IWGRP | S_IWOTH;
        if (::chmod(path_.c_str(), fileMode_ & ~nowrite) != 0 || ::chmod(folder().c_str(), folderMode_ & ~nowrite) != 0) {
            ::chmod(path_.c_str(), fileMode_);
            return false;
        }
        if (::access(path_.c_str(), W_OK) == 0 || ::access(folder().c_str(), W_OK) == 0) {
            // Root passes over file modes: nothing is refused.
            ::chmod(path_.c_str(), fileMode_);
            ::chmod(folder().c_str(), folderMode_);
            return false;
        }
        return true;
    }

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
    bool immutable_ = false;
    mode_t fileMode_ = 0;
    mode_t folderMode_ = 0;
    sqlite3* holder_ = nullptr;
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

}  // namespace unwritable
