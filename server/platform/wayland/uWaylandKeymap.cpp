#include "wayland/uWaylandKeymap.h"

#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

namespace qv {

TXkbKeymap::TXkbKeymap(xkb_context* context, xkb_keymap* keymap)
    : FContext(context), FKeymap(keymap), FState(xkb_state_new(keymap)) {}

TXkbKeymap::~TXkbKeymap() {
    xkb_state_unref(FState);
    xkb_keymap_unref(FKeymap);
    xkb_context_unref(FContext);
}

std::unique_ptr<TXkbKeymap> TXkbKeymap::FromNames(const std::string& rules, const std::string& model,
                                                  const std::string& layout, const std::string& variant,
                                                  std::string& error) {
    error.clear();
    // The user's XKB_DEFAULT_* variables must not change the keymap we own: the keys are looked up
    // in it, so only names given here count.
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (context == nullptr) {
        error = "xkb_context_new failed";
        return nullptr;
    }
    const xkb_rule_names names{rules.c_str(), model.c_str(), layout.c_str(), variant.c_str(), ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap == nullptr) {
        xkb_context_unref(context);
        error = "no keymap for " + rules + "/" + model + "/" + layout + "/" + variant;
        return nullptr;
    }
    return std::unique_ptr<TXkbKeymap>(new TXkbKeymap(context, keymap));
}

std::unique_ptr<TXkbKeymap> TXkbKeymap::FromText(const std::string& text, std::string& error) {
    error.clear();
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (context == nullptr) {
        error = "xkb_context_new failed";
        return nullptr;
    }
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(context, text.data(), text.size(),
                                                    XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap == nullptr) {
        xkb_context_unref(context);
        error = "the keymap text does not compile";
        return nullptr;
    }
    return std::unique_ptr<TXkbKeymap>(new TXkbKeymap(context, keymap));
}

std::optional<TKeyPosition> TXkbKeymap::Find(std::uint32_t keysym) const {
    std::optional<TKeyPosition> best;
    xkb_level_index_t bestLevel = 0;
    const xkb_keycode_t last = xkb_keymap_max_keycode(FKeymap);
    for (xkb_keycode_t keycode = xkb_keymap_min_keycode(FKeymap); keycode <= last; ++keycode) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(FKeymap, keycode, 0);
        for (xkb_level_index_t level = 0; level < levels && (!best || level < bestLevel); ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(FKeymap, keycode, 0, level, &syms);
            // A level with several keysyms types them all: not the one key we want.
            if (count != 1 || syms[0] != keysym) {
                continue;
            }
            xkb_mod_mask_t masks[4] = {};
            const std::size_t found = xkb_keymap_key_get_mods_for_level(FKeymap, keycode, 0, level, masks, 4);
            if (level > 0 && found == 0) {
                continue; // a level nothing selects
            }
            best = TKeyPosition{keycode, found > 0 ? masks[0] : 0};
            bestLevel = level;
            break;
        }
        if (best && bestLevel == 0) {
            break;
        }
    }
    return best;
}

std::string TXkbKeymap::AsText() const {
    char* text = xkb_keymap_get_as_string(FKeymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (text == nullptr) {
        return {};
    }
    std::string result(text);
    std::free(text);
    return result;
}

TModifierState TXkbKeymap::Press(std::uint32_t keycode, bool down) {
    xkb_state_update_key(FState, keycode, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    return {xkb_state_serialize_mods(FState, XKB_STATE_MODS_DEPRESSED),
            xkb_state_serialize_mods(FState, XKB_STATE_MODS_LATCHED),
            xkb_state_serialize_mods(FState, XKB_STATE_MODS_LOCKED),
            xkb_state_serialize_layout(FState, XKB_STATE_LAYOUT_EFFECTIVE)};
}

void TXkbKeymap::ResetState() {
    xkb_state_unref(FState);
    FState = xkb_state_new(FKeymap);
}

} // namespace qv
