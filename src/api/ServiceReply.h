#pragma once
// The envelope of every reply of the service, read where it stands (a JSON object decoded into a Value):
// "status" (200 means success), "msg" (the text shown when it is not), "result" (the payload) and
// "total" (for paged lists). Nothing is copied out of the reply; these helpers only name the keys.
#include <cstddef>

#include "platform/foundation/Value.h"

class HTTPRequest;

namespace ServiceReply {

inline constexpr int kSuccess = 200;
// The refusal of a call that needs a session, made without one ("请先登录"): the one refusal that is
// answered by offering to sign in. Every other status is told in the reply's own "msg".
inline constexpr int kNoSession = 403;

inline int status(const Value& reply) { return reply["status"].intValue(); }
inline bool succeeded(const Value& reply) { return status(reply) == kSuccess; }
inline Value msg(const Value& reply) { return reply["msg"]; }
inline Value result(const Value& reply) { return reply["result"]; }
inline int total(const Value& reply) { return reply["total"].intValue(); }

// The page number past which a list of `total` items has nothing more: (total + perPage) / perPage,
// worked out in 64 bits, since a reply's total may be anything up to the largest int.
inline long long pageLimit(int total, int perPage) { return (static_cast<long long>(total) + perPage) / perPage; }

// The most bytes a reply of the service may have, counted inflated as it arrives. Nothing bounds the
// texts a page carries (titles, comments) nor a record's lists (marks, viewers, friends, comments): a
// page of twenty videos with their first comments, long ones, comes to a few MB. A reply past this fails
// as too large, on the network thread, before it is decoded.
inline constexpr unsigned long long kMaximumReplyBytes = 4ull << 20;
// The most values (objects, arrays, texts, numbers...) a decoded reply may hold. What a screen does
// with a reply on the main thread (copying its items, showing them, letting it go) grows with its
// values, not its bytes: a page of twenty videos holds some ten thousand. A reply past this fails as
// too large, on the network thread, and its decoded values are released there.
inline constexpr std::size_t kMaximumReplyValues = 100000;

// Makes `request` a request for a reply of the service: its body is capped at kMaximumReplyBytes, and
// it is inflated, checked and decoded on the request's own thread before the finished message is
// delivered, so that `of` answers at once on the main thread; a reply of more than
// kMaximumReplyValues values fails there as too large. PZRequest does it for every request it
// builds; code that builds a service request of its own calls it too.
void prepare(const Ref<HTTPRequest>& request);

// The reply a finished request received, decoded (nil when its body is not JSON): the one decoded on
// the request's thread when the request was prepared, else decoded now.
Value of(const Ref<HTTPRequest>& request);

// The text of a finished request's reply: in the charset its Content-Type names, else UTF-8 (as JSON
// is) when the bytes are UTF-8.
std::string text(const HTTPRequest& request);

// The items of a list (a reply's "result"), each dictionary copied into one of the list's own, so
// the screen may change its rows without touching the reply.
Value mutableItems(const Value& items);

}  // namespace ServiceReply
