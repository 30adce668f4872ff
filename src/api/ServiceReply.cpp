#include "api/ServiceReply.h"

#include <cctype>
#include <string>

#include "net/http/HTTPRequest.h"
#include "net/json/JsonParser.h"
#include "platform/foundation/Charset.h"

namespace {
namespace ServiceReply_cpp {

// Counts `value` and what it holds into `count`, stopping once it passes `limit`. The parser opens at
// most 32 containers at once, so the recursion stays shallow.
void countValues(const Value& value, std::size_t limit, std::size_t& count)
{
    if (++count > limit) {
        return;
    }
    if (value.isArray()) {
        for (const Value& item : value.arrayItems()) {
            countValues(item, limit, count);
            if (count > limit) {
                return;
            }
        }
    } else if (value.isDictionary()) {
        for (const auto& [key, item] : value.dictionaryItems()) {
            countValues(item, limit, count);
            if (count > limit) {
                return;
            }
        }
    }
}

}  // namespace ServiceReply_cpp
}  // namespace

// The reply's text. A JSON text is UTF-8 unless its type names another charset: read as the client's
// default for untyped text (Latin-1), every Chinese word of a reply whose Content-Type gave no charset
// would come out garbled.
std::string ServiceReply::text(const HTTPRequest& request)
{
    std::string type = request.responseHeaders().valueForKey("Content-Type");
    for (char& c : type) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    if (type.find("charset") == std::string::npos) {
        const NSData data = request.responseData();
        if (Charset::isValidUTF8(data.view())) {
            return std::string(data.view());
        }
    }
    return request.responseString();
}

void ServiceReply::prepare(const Ref<HTTPRequest>& request)
{
    if (!request) {
        return;
    }
    request->setMaximumResponseLength(kMaximumReplyBytes);
    request->setResponsePreparation([](HTTPRequest& finished) {
        Value reply = NSString_JsonParsing::JSONValue(ServiceReply::text(finished));
        std::size_t values = 0;
        ServiceReply_cpp::countValues(reply, kMaximumReplyValues, values);
        if (values > kMaximumReplyValues) {
            throw HTTPRequest::ResponseTooLarge("more than " + std::to_string(kMaximumReplyValues) + " values");
        }
        return reply;
    });
}

Value ServiceReply::of(const Ref<HTTPRequest>& request)
{
    if (!request) {
        return Value();
    }
    if (std::optional<Value> prepared = request->preparedResponse()) {
        return *prepared;
    }
    return NSString_JsonParsing::JSONValue(ServiceReply::text(*request));
}

Value ServiceReply::mutableItems(const Value& items)
{
    Value copies = Value::array();
    for (const Value& item : items.arrayItems()) {
        copies.addObject(item.isDictionary() ? item.mutableCopy() : item);
    }
    return copies;
}
