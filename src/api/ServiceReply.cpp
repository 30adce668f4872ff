#include "api/ServiceReply.h"

#include "net/http/HTTPRequest.h"
#include "net/json/JsonParser.h"

void ServiceReply::prepare(const Ref<HTTPRequest>& request)
{
    if (!request) {
        return;
    }
    request->setMaximumResponseLength(kMaximumReplyBytes);
    request->setResponsePreparation(
        [](HTTPRequest& finished) { return NSString_JsonParsing::JSONValue(finished.responseString()); });
}

Value ServiceReply::of(const Ref<HTTPRequest>& request)
{
    if (!request) {
        return Value();
    }
    if (std::optional<Value> prepared = request->preparedResponse()) {
        return *prepared;
    }
    return NSString_JsonParsing::JSONValue(request->responseString());
}

Value ServiceReply::mutableItems(const Value& items)
{
    Value copies = Value::array();
    for (const Value& item : items.arrayItems()) {
        copies.addObject(item.isDictionary() ? item.mutableCopy() : item);
    }
    return copies;
}
