/*
 * Keeps undo and redo as splices rather than copies: recording finds the common head and tail of
 * each list before and after an edit and stores only the differing middle as it stood before.
 * Applying a splice swaps that middle in and yields the splice that reverses it, which goes on the
 * other list, so undo and redo share one operation. Each step carries its estimated size, and
 * _bytes follows the sum over both lists as steps are added, moved and dropped.
 */
#include "core/edit_history.h"

#include <algorithm>
#include <iterator>

#include "base/errors.h"
#include "core/cut_index.h"

namespace brimloft {
namespace {

using Json = nlohmann::ordered_json;

// Heap bytes beyond the object itself: a short string lives inside it.
std::size_t heapOf(const std::string& text) {
    // A string whose capacity exceeds an empty string's has left the inline buffer; its heap block
    // is counted as the capacity plus the terminator.
    return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}

std::size_t heapOf(const Json& value) {
    std::size_t bytes = 0;
    if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            // Each object member costs its key string and its value node plus what the value
            // holds; numbers, booleans and null live inside the node and add nothing.
            bytes += sizeof(std::string) + key.size() + sizeof(Json) + heapOf(item);
        }
    } else if (value.is_array()) {
        for (const Json& item : value) {
            bytes += sizeof(Json) + heapOf(item);
        }
    } else if (value.is_string()) {
        bytes += sizeof(std::string) + value.get_ref<const std::string&>().capacity();
    }
    return bytes;
}

std::size_t bytesOf(const Segment& segment) {
    return sizeof(Segment) + heapOf(segment.id) + heapOf(segment.state) +
           (segment.title ? heapOf(*segment.title) : 0) + heapOf(segment.extra);
}

std::size_t bytesOf(const std::string& id) {
    return sizeof(std::string) + heapOf(id);
}

// The stretch where two lists differ, as `before` holds it: what turns `after` back into
// `before`. Takes the elements out of `before`.
template <typename T>
auto differing(std::vector<T>&& before, const std::vector<T>& after) {
    const std::size_t shorter = std::min(before.size(), after.size());
    std::size_t head = 0;
    while (head < shorter && before[head] == after[head]) {
        ++head;
    }
    std::size_t tail = 0;
    // The suffix search stops at shorter - head, so head and tail never overlap. Example: before
    // [a,b,c,d], after [a,x,d] give head 1 and tail 1, so at 1, length 1, elements [b,c]; putting
    // [b,c] in place of [x] restores before. Equal lists give an empty splice.
    while (tail < shorter - head &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
        ++tail;
    }
    struct Result {
        std::size_t at;
        std::size_t length;
        std::vector<T> elements;
    };
    return Result{head, after.size() - head - tail,
                  std::vector<T>(std::make_move_iterator(before.begin() + head),
                                 std::make_move_iterator(before.end() - tail))};
}

template <typename T>
bool fits(std::size_t at, std::size_t length, const std::vector<T>& list) {
    // at is checked first, so the subtraction cannot wrap, and at + length is never formed, so it
    // cannot overflow.
    return at <= list.size() && length <= list.size() - at;
}

// Replaces `length` elements at `at` with `elements` and gives back the replaced ones.
template <typename T>
std::vector<T> replace(std::vector<T>& list, std::size_t at, std::size_t length,
                       std::vector<T>&& elements) {
    const auto first = list.begin() + static_cast<std::ptrdiff_t>(at);
    std::vector<T> taken(std::make_move_iterator(first),
                         std::make_move_iterator(first + static_cast<std::ptrdiff_t>(length)));
    list.erase(first, first + static_cast<std::ptrdiff_t>(length));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at),
                std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
    return taken;
}

}  // namespace

std::size_t EditHistory::bytesOf(const Step& step) {
    std::size_t bytes = sizeof(Step);
    for (const Segment& segment : step.segments.elements) {
        bytes += brimloft::bytesOf(segment);
    }
    for (const std::string& id : step.order.elements) {
        bytes += brimloft::bytesOf(id);
    }
    return bytes;
}

EditHistory::Step EditHistory::stepFrom(Before before, const Sidecar& after) {
    auto segments = differing(std::move(before.segments), after.segments);
    auto order = differing(std::move(before.order), after.order);
    Step step{.segments = {segments.at, segments.length, std::move(segments.elements)},
              .order = {order.at, order.length, std::move(order.elements)}};
    // The size is stored in the step because apply moves the elements out, after which undo and
    // redo still subtract this stored value.
    step.bytes = bytesOf(step);
    return step;
}

EditHistory::Step EditHistory::apply(Step& step, Sidecar& sidecar) {
    if (!fits(step.segments.at, step.segments.length, sidecar.segments) ||
        !fits(step.order.at, step.order.length, sidecar.order)) {
        throw StateError("the edit history no longer matches the recording");
    }
    // Room first, so that nothing below can fail half-way.
    sidecar.segments.reserve(sidecar.segments.size() + step.segments.elements.size());
    sidecar.order.reserve(sidecar.order.size() + step.order.elements.size());
    // The counts are taken before replace moves the elements out; they are how many elements the
    // reverse splice must remove.
    const std::size_t segmentCount = step.segments.elements.size();
    const std::size_t orderCount = step.order.elements.size();
    Step reverse{
        .segments = {step.segments.at, segmentCount,
                     replace(sidecar.segments, step.segments.at, step.segments.length,
                             std::move(step.segments.elements))},
        .order = {step.order.at, orderCount,
                  replace(sidecar.order, step.order.at, step.order.length,
                          std::move(step.order.elements))},
    };
    reverse.bytes = bytesOf(reverse);
    // A segment taken away by the swap may leave cues naming an id that no longer exists, so cues
    // are retagged afterwards.
    retagOrphanCues(sidecar);
    return reverse;
}

void EditHistory::record(Before before, const Sidecar& after) {
    // A new edit discards the redo branch, and its bytes with it.
    for (const Step& step : _redo) {
        _bytes -= step.bytes;
    }
    _redo.clear();
    Step step = stepFrom(std::move(before), after);
    _bytes += step.bytes;
    _undo.push_back(std::move(step));
    _trim();
}

bool EditHistory::undo(Sidecar& sidecar) {
    if (_undo.empty()) {
        return false;
    }
    // apply runs before the pop, so a StateError leaves the step on the list and _bytes untouched.
    Step reverse = apply(_undo.back(), sidecar);
    _bytes -= _undo.back().bytes;
    _undo.pop_back();
    _bytes += reverse.bytes;
    _redo.push_back(std::move(reverse));
    _trim();
    return true;
}

bool EditHistory::redo(Sidecar& sidecar) {
    if (_redo.empty()) {
        return false;
    }
    Step reverse = apply(_redo.back(), sidecar);
    _bytes -= _redo.back().bytes;
    _redo.pop_back();
    _bytes += reverse.bytes;
    _undo.push_back(std::move(reverse));
    _trim();
    return true;
}

void EditHistory::clear() {
    _undo.clear();
    _redo.clear();
    _bytes = 0;
}

void EditHistory::_trim() {
    // Only undo steps are dropped, oldest first; the loop stops once undo is empty, even when the
    // redo list alone holds more than kByteLimit (8 MiB).
    while (!_undo.empty() && (_undo.size() > kStepLimit || _bytes > kByteLimit)) {
        _bytes -= _undo.front().bytes;
        _undo.pop_front();
    }
}

}  // namespace brimloft
