#pragma once
// The sentence a person reads when something they asked for did not work: the failure in plain words
// (Chinese, in the application's tone), never an error's raw text or code ("NSURLErrorDomain error
// -1001") and never nothing. Screens put it in their alerts and notices.
//
//   FailureText::forError(request->error())   "连接超时了，请稍后再试。"
//   FailureText::forRequest(request)          the transport's failure, else the reply's own message,
//                                             else "服务器的回复无法识别，请稍后再试。"
#include <string>

#include "net/http/HTTPRequest.h"
#include "platform/foundation/NSError.h"

namespace FailureText {

// A time-out, a connection that could not be made or was lost, a secure connection refused (a bad
// certificate), a reply that cannot be read or is too large, an address the application will not
// open; anything else reads as a general network failure. nullptr reads as that too.
std::string forError(const Ref<NSError>& error);
// For a finished or failed service request: the transport's failure when it failed; else the reply's
// "msg" when it has a non-empty one; else the sentence for a reply that cannot be read.
std::string forRequest(const Ref<HTTPRequest>& request);
// A reply that arrived but cannot be read (not JSON, bytes that are no text, an empty message).
std::string unreadableReply();

}  // namespace FailureText
