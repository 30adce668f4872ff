// One video with its viewers and comments, as the video page and the per-video panel read it, from a
// few fixture videos (Chinese titles, places and comments, the stand-in's own pictures and a real
// movie):
//
//   GET  /m/v2_channel.json?scid=<scid>&scmtid=&token=&fillType=   (needs a session)
//        -> {"status":200,"msg":"","result":<the video>}
//   GET  /m/v2_channel.json?scid=&scmtid=<comment id>&token=&fillType=
//        -> the same for the comment's video, with that comment at the top level as "cmt"
//   GET  /m/v2_comment.json?scid=&page=&per=
//        -> {"status":200,"msg":"","result":[the page's comments],"total":<all the video's comments>}
//   POST /m/comment.json  scid, token, content   (needs a session)
//        -> {"status":200,"msg":"评论成功","result":[the new comment, from the account 1001]}
//        any video's record and comment pages serve its new comments after its own (and count them
//        in the totals) for as long as the service runs
//        an empty content -> {"status":400,"msg":"评论内容不可为空"}
//   GET  /stream/<scid>.mp4 -> the movie of every fixture video (ranges answered, MovieRoutes.h)
//
// A video record carries "ext" (title "t", size "w" x "h", place, owner, finish time), "pic" and
// "stream" on the host the request was sent to, "mark", "with", the first two comments ("comment"),
// the first page of 20 comments ("pagedcmt" with the total), the viewers ("visit": entries of "user"
// and "mark") and "stat". An unknown scid answers the first fixture video under that scid. Comment ids
// are "c<scid digits>-<n>", n from 1; a comment id the fixtures do not know answers the first video
// with a comment of that id. A test that needs another shape replaces a route.
#pragma once

#include "service/HttpServer.h"
#include "service/PublishedVideos.h"
#include "service/World.h"

#include <string>

namespace standin {

struct VideoFixture {
    const char* scid;
    const char* title;  // "" for none
    const char* still;  // a picture of ImageRoutes.h
    int width;          // 0: the record has no "w"
    int height;
    const char* ownerSuid;
    int comments;
    int viewers;
    const char* place;  // "" for none
    const char* lengthNice = kStreamLengthNice;
};

// The fixture videos: sc3001 (the account's own, 3 comments, 5 viewers), sc3002 (13 viewers, 20
// comments: two pages), sc3019 (19 comments: one page), sc3040 (40 viewers, no comment), sc3009 (no
// size, no title, place or people).
const VideoFixture* videoFixtures(std::size_t* count);
// The record of a fixture video (its pictures and movie on hostPort), as JSON text.
std::string videoRecordJson(const std::string& hostPort, const std::string& scid);
// The id of the n-th comment (from 1) of a video.
std::string videoCommentId(const std::string& scid, int n);

// The record of any video the world knows, as every reply gives it (the feeds' items hold the same
// record as its page): a video the person published (its title, place, picture, friends and the time
// its upload ended; no comment until the friend's), a fixture, or a video of the feeds (title, owner,
// place, picture and size as feedVideoAt tells, one comment, three viewers). A seeded video's comments
// come seven minutes apart after it was finished. `world` (may be null) adds the comments posted and the
// person's mark; an unknown scid answers the first fixture under that scid.
std::string worldVideoRecord(const std::string& host, const std::string& scid, const World* world,
                             const PublishedVideos* published);
// Comment n (from 1) of a video as its comment pages list it ("" when it has fewer).
std::string worldVideoComment(const std::string& host, const std::string& scid, int n, const World* world,
                              const PublishedVideos* published);
// The friend (阿芳) comments on each published video kFriendCommentDelayMs after its upload ended, on
// the world's clock: the first read that finds the time passed adds the comment to the world, dated
// then. Every route that shows published videos or their reminders calls this first.
void deliverFriendComments(World& world, const PublishedVideos& published, const std::string& host);

// With `published` (which must outlive the server), a video the person published answers its own
// record.
// The comments posted and the person's marks are kept in `world` (one of this server's own when null),
// which must outlive the server: the records and comment pages of every video show them.
void installVideoPageRoutes(HttpServer& server, const PublishedVideos* published = nullptr, World* world = nullptr);

} // namespace standin
