// The system messages, page by page, with pictures served by this stand-in:
//
//   GET /m/sysmsg.json?token=&page=&per=  (needs a session)
//       page 0 marks the messages read -> {"status":200,"msg":"","result":[],"total":kMessageCount}
//       page n >= 1 -> {"status":200,"msg":"","result":[messages (n-1)*per ... n*per-1],"total":kMessageCount}
//
// kMessageCount messages, newest first, each {"action","data","user","msg","createTime"[,"mark"][,"channel"]}:
// in turn a mark on one of the account's own videos ("chan", the video's scid), a reply under one
// ("cmt", the id of the video's first comment, whose author and text it quotes), a new fan ("user",
// one of the account's fans: 阿芳 or 林小雨), a notice with a web page ("url", the stand-in's about
// page) and a recommendation of one of its videos ("sys"), sent by the world's people and its assistant
// ("1000"). Videos carry the "ext" "w" and "h" and the "pic" their records give; times are minutes to
// days before the request.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "service/HttpServer.h"

#include <cstddef>
#include <string>

namespace standin {

inline constexpr std::size_t kMessageCount = 27;

// Message number n (0 for the newest) as JSON text, its pictures on the host.
std::string messageJson(const std::string& hostPort, std::size_t n);

// The marks the messages tell of on one of the account's videos, as (suid, mark), in the messages'
// order: the video's records list the same.
std::vector<std::pair<std::string, int>> messageMarksOn(const std::string& scid);

void installMessageRoutes(HttpServer& server);

} // namespace standin
