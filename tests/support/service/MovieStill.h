// The picture the service shows for an uploaded video: its movie's first frame, as a PNG file's bytes
// with the frame's size, and the movie's length, taken from the bytes the upload server assembled.
#pragma once

#include <optional>
#include <string>

namespace standin {

struct MovieStill {
    std::string png;
    int width = 0;
    int height = 0;
    double seconds = 0;  // the movie's length
};

// A length as the service writes it ("lengthNice"): minutes and seconds, "00:16" for 15.8 seconds.
std::string lengthNice(double seconds);

// The first frame of a movie in any container FFmpeg reads; nullopt when the bytes hold no picture
// that decodes (an incomplete file, no video track).
std::optional<MovieStill> movieStill(const std::string& movieBytes);

} // namespace standin
