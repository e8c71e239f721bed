/*
 * Grabs Alt+Super with R, P and BackSpace on the X root window and turns presses into method calls
 * on the channel. The constructor finds which modifier bits carry Alt, Super and NumLock and grabs
 * every keycode of each key under four lock combinations. It checks all grabs after sending them,
 * records the refused methods, and then watches the X connection's socket so that readEvents runs
 * on the Qt event loop. The destructor ungrabs every combination it asked for, and without an X
 * connection the object does nothing.
 */
#include "host/hotkeys.h"

#include <X11/keysym.h>
#include <xcb/xcb_keysyms.h>

#include <QCoroTask>
#include <cstdio>
#include <set>

#include "contracts/capture_contract.h"

namespace brimloft::host {

using namespace contract::capture;

namespace {

struct KeySymbolsFreer {
    void operator()(xcb_key_symbols_t* symbols) const noexcept { xcb_key_symbols_free(symbols); }
};
using KeySymbols = std::unique_ptr<xcb_key_symbols_t, KeySymbolsFreer>;

struct ModifierMasks {
    std::uint16_t alt = XCB_MOD_MASK_1;
    std::uint16_t super = XCB_MOD_MASK_4;
    std::uint16_t numLock = XCB_MOD_MASK_2;
};

// Which of Mod1…Mod5 carry Alt, Super and NumLock in the server's current keymap.
ModifierMasks modifierMasks(const XcbConnection& x, xcb_key_symbols_t* symbols) {
    // Defaults, kept when the mapping cannot be read or a key is not found: Alt on Mod1, NumLock
    // on Mod2, Super on Mod4.
    ModifierMasks masks;
    const XcbReply<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(x.get(), xcb_get_modifier_mapping(x.get()), nullptr));
    if (!mapping) {
        return masks;
    }
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int perModifier = mapping->keycodes_per_modifier;
    std::optional<std::uint16_t> alt, super, numLock;
    // The reply holds eight rows (Shift, Lock, Control, Mod1–Mod5) of keycodes_per_modifier codes
    // each, with 0 for an empty slot. Row n gives the mask 1 << n, e.g. Super_L in row 6 gives
    // 0x40, the Mod4 mask. The first row found for each symbol wins, looking at the first four
    // keysym columns of each code.
    for (int modifier = 0; modifier < 8; ++modifier) {
        const auto mask = static_cast<std::uint16_t>(1u << modifier);
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t code = codes[modifier * perModifier + i];
            if (code == 0) {
                continue;
            }
            for (int column = 0; column < 4; ++column) {
                const xcb_keysym_t symbol = xcb_key_symbols_get_keysym(symbols, code, column);
                if ((symbol == XK_Alt_L || symbol == XK_Alt_R) && !alt) {
                    alt = mask;
                } else if ((symbol == XK_Super_L || symbol == XK_Super_R) && !super) {
                    super = mask;
                } else if (symbol == XK_Num_Lock && !numLock) {
                    numLock = mask;
                }
            }
        }
    }
    masks.alt = alt.value_or(masks.alt);
    masks.super = super.value_or(masks.super);
    masks.numLock = numLock.value_or(masks.numLock);
    return masks;
}

// Sends one hotkey call without waiting for it; a failure only reaches stderr, as nothing on the
// host's side could act on it.
QCoro::Task<void> send(const MethodChannel& channel, std::string method) {
    // Errors from the call are caught here, so the coroutine, which nobody awaits, ends quietly.
    try {
        co_await channel.invokeMethod(std::move(method));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "brimloft: hotkey: %s\n", error.what());
    }
}

}  // namespace

Hotkeys::Hotkeys(const MethodChannel& channel) : _channel(channel) {
    try {
        // Without a connection, _x stays empty: there are no grabs and no notifier, and the
        // destructor does nothing.
        _x.emplace();
    } catch (const Error& error) {
        std::fprintf(stderr, "brimloft: no global hotkeys: %s\n", error.what());
        return;
    }
    const KeySymbols symbols(xcb_key_symbols_alloc(_x->get()));
    const ModifierMasks masks = modifierMasks(*_x, symbols.get());
    _modifiers = masks.alt | masks.super;

    const std::pair<xcb_keysym_t, const char*> keys[] = {{XK_r, app_method::kHotkeyToggle},
                                                         {XK_p, app_method::kHotkeyPause},
                                                         {XK_BackSpace, app_method::kHotkeyScrap}};
    // An X grab matches only the exact modifier state, so each key is grabbed once for each
    // combination of CapsLock and NumLock.
    const std::uint16_t locks[] = {0, XCB_MOD_MASK_LOCK, masks.numLock,
                                   static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | masks.numLock)};
    std::vector<std::pair<xcb_void_cookie_t, std::string>> requests;
    for (const auto& [symbol, method] : keys) {
        const XcbReply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols.get(), symbol));
        // The keycode list ends at XCB_NO_SYMBOL, and a key found on several keycodes is grabbed
        // on each of them.
        for (const xcb_keycode_t* code = codes.get(); code != nullptr && *code != XCB_NO_SYMBOL;
             ++code) {
            _methods[*code] = method;
            for (std::uint16_t lock : locks) {
                const auto modifiers = static_cast<std::uint16_t>(_modifiers | lock);
                requests.emplace_back(
                    xcb_grab_key_checked(_x->get(), 1, _x->root(), modifiers, *code,
                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                    method);
                // Every grab asked for is recorded, refused or not, and released in the
                // destructor.
                _grabs.emplace_back(*code, modifiers);
            }
        }
    }
    std::set<std::string> refused;
    // The grabs are all sent before any is checked; a method counts as refused when any one of its
    // grabs fails.
    for (const auto& [cookie, method] : requests) {
        const XcbReply<xcb_generic_error_t> error(xcb_request_check(_x->get(), cookie));
        if (error) {
            refused.insert(method);
        }
    }
    if (!refused.empty()) {
        std::string names;
        for (const auto& [symbol, method] : keys) {
            if (refused.count(method) != 0) {
                names += std::string(names.empty() ? "" : ", ") + "Alt+Super+" +
                         (symbol == XK_r   ? "R"
                          : symbol == XK_p ? "P"
                                           : "BackSpace");
                _unavailable.push_back(method);
            }
        }
        std::fprintf(stderr, "brimloft: another program holds the hotkey(s) %s\n", names.c_str());
    }
    // Pushes out anything still buffered before the socket is watched.
    xcb_flush(_x->get());
    _notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(_x->get()),
                                                  QSocketNotifier::Read);
    connect(_notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
}

std::vector<std::string> Hotkeys::heldKeys() const {
    std::vector<std::string> keys;
    for (const std::string& method : _unavailable) {
        // Any method other than toggle or pause is reported as the scrap key.
        keys.push_back(method == app_method::kHotkeyToggle  ? hotkey::kRecord
                       : method == app_method::kHotkeyPause ? hotkey::kPause
                                                            : hotkey::kScrap);
    }
    return keys;
}

Hotkeys::~Hotkeys() {
    if (!_x) {
        return;
    }
    // The notifier goes first, so no event is read while the grabs are being released.
    _notifier.reset();
    for (const auto& [code, modifiers] : _grabs) {
        xcb_ungrab_key(_x->get(), code, _x->root(), modifiers);
    }
    xcb_flush(_x->get());
}

void Hotkeys::readEvents() {
    for (;;) {
        // Takes every event xcb has queued, returning only when none is left.
        const XcbReply<xcb_generic_event_t> event(xcb_poll_for_event(_x->get()));
        if (!event) {
            return;
        }
        // The top bit only marks an event sent by another client, so it is masked off before the
        // type is compared.
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_RELEASE) {
            const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event.get());
            _lastReleaseKey = release->detail;
            _lastReleaseTime = release->time;
        } else if (type == XCB_KEY_PRESS) {
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
            // Auto-repeat sends a release and a press with the same time stamp: not a new press.
            const bool repeat = press->detail == _lastReleaseKey && press->time == _lastReleaseTime;
            const auto found = _methods.find(press->detail);
            // Alt and Super must both be held; other bits, such as the locks, may be set too.
            if (!repeat && found != _methods.end() && (press->state & _modifiers) == _modifiers) {
                auto sending = send(_channel, found->second);  // runs on by itself
            }
        }
    }
}

}  // namespace brimloft::host
