#pragma once
// For gallery entries that show a screen with the service gone: while one of these is kept, the service
// host (or the host in the variable named, such as the place search's) is an address of this machine
// where nothing listens, so every request a screen starts there fails as with the network gone; the
// host the gallery runs against is given back when it is let go.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

struct GalleryServiceGone {
    explicit GalleryServiceGone(std::string hostVariable = "OMBRI_SERVICE_HOST") : variable(std::move(hostVariable))
    {
        const char* host = std::getenv(variable.c_str());
        saved = host ? std::optional<std::string>(host) : std::nullopt;
        ::setenv(variable.c_str(), "127.0.0.1:1", 1);
    }
    ~GalleryServiceGone()
    {
        if (saved) {
            ::setenv(variable.c_str(), saved->c_str(), 1);
        } else {
            ::unsetenv(variable.c_str());
        }
    }
    GalleryServiceGone(const GalleryServiceGone&) = delete;
    GalleryServiceGone& operator=(const GalleryServiceGone&) = delete;

    std::string variable;
    std::optional<std::string> saved;
};
