#pragma once
// For gallery entries that show a screen with the service gone: while one of these is kept, the service
// host is an address of this machine where nothing listens, so every request a screen starts fails as
// with the network gone; the host the gallery runs against is given back when it is let go.
#include <cstdlib>
#include <optional>
#include <string>

struct GalleryServiceGone {
    GalleryServiceGone()
    {
        const char* host = std::getenv("OMBRI_SERVICE_HOST");
        saved = host ? std::optional<std::string>(host) : std::nullopt;
        ::setenv("OMBRI_SERVICE_HOST", "127.0.0.1:1", 1);
    }
    ~GalleryServiceGone()
    {
        if (saved) {
            ::setenv("OMBRI_SERVICE_HOST", saved->c_str(), 1);
        } else {
            ::unsetenv("OMBRI_SERVICE_HOST");
        }
    }
    GalleryServiceGone(const GalleryServiceGone&) = delete;
    GalleryServiceGone& operator=(const GalleryServiceGone&) = delete;

    std::optional<std::string> saved;
};
