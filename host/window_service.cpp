/*
 * Handles the channel's setWindow call. It checks four integer sizes from the argument map and
 * applies them to the main window, so that the window is never smaller than the minimum it is
 * given.
 */
#include "host/window_service.h"

#include <QWidget>
#include <limits>

#include "channel/method_channel.h"
#include "contracts/capture_contract.h"
#include "host/method_registry.h"

namespace brimloft::host {

using namespace contract::capture;

namespace {

// Accepts integers from 0 to half of int's maximum. A missing key, a value of another type or a
// value outside that range throws MethodCallError naming the key.
int pixels(const ChannelMap& arguments, const char* key) {
    const ChannelValue* value = arguments.find(key);
    if (value == nullptr || value->type() != ChannelValue::Type::integer) {
        throw MethodCallError(std::string("\"") + key + "\" must be an integer");
    }
    const std::int64_t size = value->asInt();
    if (size < 0 || size > std::numeric_limits<int>::max() / 2) {
        throw MethodCallError(std::string("\"") + key + "\" is out of range");
    }
    return static_cast<int>(size);
}

}  // namespace

void WindowService::registerMethods(MethodRegistry& registry) {
    registry.add(method::kSetWindow, answerAtOnce([this](const ChannelValue& arguments) {
                     setWindow(arguments);
                     return ChannelValue();
                 }));
}

void WindowService::setWindow(const ChannelValue& arguments) {
    if (arguments.type() != ChannelValue::Type::map) {
        throw MethodCallError("setWindow takes a map");
    }
    const ChannelMap& map = arguments.asMap();
    const QSize size(pixels(map, key::kW), pixels(map, key::kH));
    const QSize minimum(pixels(map, key::kMinW), pixels(map, key::kMinH));
    // The minimum is set first, and the size is then grown to at least that minimum. For example,
    // w=300 with minW=400 gives a window 400 wide.
    _window.setMinimumSize(minimum);
    _window.resize(size.expandedTo(minimum));
}

}  // namespace brimloft::host
