// The movie re-encoder: its own re-encode with and without a sound track, no file left when reading
// fails, the export by the "videoQuality" preset, and the movie's details in the log.
#include <gtest/gtest.h>

#include <filesystem>

#include "ScreenTestSupport.h"
#include "capture/recorders/CompressVideo.h"
#include "fixtures/MovieProbe.h"
#include "fixtures/TestMovie.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURL.h"
#include "platform/media/AVAsset.h"
#include "platform/media/AVAssetReader.h"

namespace {
namespace CompressVideoTest_cpp {

using namespace screentest;

// The engine is asked to scan the local video folder again.
constexpr const char* kRescan = "utility : setextdata:3,6,.MOV;.mov;.mp4;.MP4";

// Fixture that writes source movies into the test's home and lists the .mov files under
// home/Documents. It resets the reader's failure count both before and after each test, so a count
// set by one test never carries into the next.
class CompressVideoTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        // -1 turns the failure after a number of samples off. TearDown repeats it so that a test
        // stopped by a failed ASSERT still leaves readers working.
        AVAssetReader::setStandInFailsAfterSamples(-1);
    }
    void TearDown() override
    {
        AVAssetReader::setStandInFailsAfterSamples(-1);
        ScreenTest::TearDown();
    }
    std::string source(const TestMovieSpec& spec)
    {
        // The sound and silent sources get different names, so both can exist at once. Later steps
        // reopen source-sound.mp4 without writing it again.
        const std::string path = home / (spec.withSound ? "source-sound.mp4" : "source-silent.mp4");
        std::string error;
        // EXPECT rather than ASSERT, because ASSERT needs a void function. On a failed write the
        // path is still returned, and the later probe or compress reports it.
        EXPECT_TRUE(writeTestMovie(path, spec, &error)) << error;
        return path;
    }
    // The movies in the media folder.
    std::vector<std::string> mediaMovies() const
    {
        std::vector<std::string> found;
        std::error_code ignored;
        // The error_code overload yields no entries instead of throwing when Documents does not
        // exist, so "no movie left" also holds when the folder was never made.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home / "home/Documents", ignored)) {
            // The comparison is case-sensitive: only files ending in lower-case ".mov" are
            // counted.
            if (entry.path().extension() == ".mov") {
                found.push_back(entry.path().string());
            }
        }
        return found;
    }
};

TEST_F(CompressVideoTest, ReencodesWithAndWithoutSoundAndLeavesNothingWhenReadingFails)
{
    startEngine();
    for (bool withSound : {true, false}) {
        SCOPED_TRACE(withSound ? "with sound" : "without sound");
        // Spec is width, height, frame count, sound: here 320x240 with 12 frames.
        auto compressor = CompressVideo::initWithUrl(NSURL::fileURLWithPath(source({320, 240, 12, withSound})));
        ASSERT_TRUE(compressor->compress());
        ASSERT_TRUE(pumpMainUntil([&] { return compressor->isDone(); }, 60s));
        const std::string out = compressor->outputPath();
        EXPECT_EQ(out.substr(out.size() - 4), ".mov");
        const ProbedMovie movie = probeMovie(out);
        ASSERT_EQ(movie.error, "");
        const ProbedStream* video = movie.stream("video");
        ASSERT_TRUE(video);
        // The output size does not follow the source. 320x240 goes in, 480x320 at level 31 comes
        // out, and the frame count is kept: 12 frames in, 12 packets out.
        EXPECT_EQ(video->width, 480);
        EXPECT_EQ(video->height, 320);
        EXPECT_EQ(video->level, 31);
        EXPECT_EQ(video->packetTimes.size(), 12u);
        const ProbedStream* audio = movie.stream("audio");
        if (withSound) {
            ASSERT_TRUE(audio);
            EXPECT_EQ(audio->channels, 1);
            EXPECT_FALSE(audio->packetTimes.empty());
        } else {
            // A silent source may give either no audio stream or one with no packets; both pass.
            EXPECT_TRUE(!audio || audio->packetTimes.empty());
        }
        // Removing the output keeps the next pass, and the media-folder checks after the loop,
        // free of this movie.
        std::filesystem::remove(out);
    }

    // Reading fails part-way (in the sound step, then in the picture step): no movie is left behind
    // for the engine's scan to take.
    for (int64_t after : {3, 20}) {
        SCOPED_TRACE(after);
        AVAssetReader::setStandInFailsAfterSamples(after);
        // Reuses source-sound.mp4 from the withSound pass above.
        auto compressor = CompressVideo::initWithUrl(NSURL::fileURLWithPath(home / "source-sound.mp4"));
        ASSERT_TRUE(compressor->compress());
        ASSERT_TRUE(pumpMainUntil([&] { return compressor->isDone(); }, 60s));
        EXPECT_TRUE(mediaMovies().empty());
    }

    // The failure count is set back to -1 after the loop, where it was left at 20, so the missing
    // file is what makes compress fail.
    NSLogCapture log(true);
    AVAssetReader::setStandInFailsAfterSamples(-1);
    // compress returns false at once for a missing file, so no main-loop pumping is needed.
    EXPECT_FALSE(CompressVideo::initWithUrl(NSURL::fileURLWithPath(home / "missing.mp4"))->compress());
    EXPECT_TRUE(log.contains("error: "));
}

TEST_F(CompressVideoTest, TheDetailsLogTheMoviesMetadataAndItsAccessLog)
{
    const std::string path = source({320, 240, 30, true});
    const auto bytes = std::filesystem::file_size(path);
    auto compressor = CompressVideo::initWithUrl(NSURL::fileURLWithPath(path));
    // Capture starts after initWithUrl, so only getMovieDetail's lines are counted: four of them,
    // the second with the metadata and the third with the access log.
    NSLogCapture log(true);
    compressor->getMovieDetail();
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[1].find("=metaData "), std::string::npos);
    const std::string& access = lines[2];
    EXPECT_EQ(access.find("(null)"), std::string::npos) << access;
    EXPECT_NE(access.find("#Fields: uri bytes c-observed-bitrate c-stalls"), std::string::npos) << access;
    // The one event: the movie's address, its bytes, their bit rate over the movie's length, no stall.
    const double seconds = CMTimeGetSeconds(AVURLAsset::URLAssetWithURL_options(NSURL::fileURLWithPath(path))->duration());
    ASSERT_GT(seconds, 0);
    // The event is the absolute URL, a space, the byte count and a space. stod then reads the bit
    // rate right after it and stops at the next space.
    const std::string event = NSURL::fileURLWithPath(path)->absoluteString() + " " + std::to_string(bytes) + " ";
    const size_t at = access.find(event);
    ASSERT_NE(at, std::string::npos) << access;
    const double bitrate = std::stod(access.substr(at + event.size()));
    // Expected rate is bytes*8/seconds: for example, 250000 bytes over 2 s gives 1,000,000, within
    // 1.
    EXPECT_NEAR(bitrate, double(bytes) * 8 / seconds, 1);
    EXPECT_NE(access.find(" 0 ", at + event.size()), std::string::npos) << "no stall: " << access;
}

TEST_F(CompressVideoTest, ExportPresetFollowsTheQualityDefaultWithMediumOtherwise)
{
    startEngine();
    const std::string path = source({640, 480, 6, true});
    struct Case {
        const char* name;
        int quality;  // -1: never written
        int width;
        int height;
    };
    // Unset, "2" and "9" all give 480x360, "1" keeps 640x480 and "3" gives 192x144. Each case
    // writes or removes the key itself, so no value is carried between cases.
    for (const Case& c : {Case{"never written", -1, 480, 360}, Case{"1", 1, 640, 480}, Case{"3", 3, 192, 144},
                          Case{"2", 2, 480, 360}, Case{"unknown 9", 9, 480, 360}}) {
        SCOPED_TRACE(c.name);
        if (c.quality < 0) {
            NSUserDefaults::standardUserDefaults()->removeObjectForKey("videoQuality");
        } else {
            NSUserDefaults::standardUserDefaults()->setInteger_forKey(c.quality, "videoQuality");
        }
        NSLogCapture log(true);
        auto compressor = CompressVideo::initWithUrl(NSURL::fileURLWithPath(path));
        compressor->compressWithExportSession();
        ASSERT_TRUE(pumpMainUntil([&] { return compressor->isDone(); }, 60s));
        EXPECT_TRUE(log.contains("Export Complete 3 (null)"));
        EXPECT_TRUE(log.contains(kRescan));
        const ProbedMovie movie = probeMovie(compressor->outputPath());
        ASSERT_EQ(movie.error, "");
        // The ftyp major brand of a QuickTime file, padded with two spaces.
        EXPECT_EQ(movie.majorBrand, "qt  ");
        ASSERT_TRUE(movie.stream("video"));
        EXPECT_EQ(movie.stream("video")->width, c.width);
        EXPECT_EQ(movie.stream("video")->height, c.height);
        // Each case overwrites nothing of the last, since the output is removed here.
        std::filesystem::remove(compressor->outputPath());
    }
}

TEST_F(CompressVideoTest, AFailedExportLeavesNoFileSaysHowItEndedAndStillAsksForTheScan)
{
    startEngine();
    const std::string path = source({320, 240, 12, true});
    // Reading fails part-way, in the picture and then in the sound.
    for (int64_t after : {3, 14}) {
        SCOPED_TRACE(after);
        AVAssetReader::setStandInFailsAfterSamples(after);
        NSLogCapture log(true);
        auto compressor = CompressVideo::initWithUrl(NSURL::fileURLWithPath(path));
        compressor->compressWithExportSession();
        ASSERT_TRUE(pumpMainUntil([&] { return compressor->isDone(); }, 60s));
        // On failure all captured lines are printed, to show how the export actually ended.
        EXPECT_TRUE(log.contains("Export Complete 4 The movie could not be exported")) << testing::PrintToString(log.lines());
        EXPECT_TRUE(log.contains(kRescan));
        // The output path is still reported, but no file is left at it.
        EXPECT_FALSE(std::filesystem::exists(compressor->outputPath()));
        EXPECT_TRUE(mediaMovies().empty());
    }
}

}  // namespace CompressVideoTest_cpp
}  // namespace
