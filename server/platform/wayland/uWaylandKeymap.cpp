#include "wayland/uWaylandKeymap.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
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

namespace {

// Keysyms of multimedia and launcher keys: never a character, so their keys are free for typing.
bool IsFunctionKeysym(xkb_keysym_t keysym) {
    return keysym >= 0x1008FF00 && keysym <= 0x1008FFFF;
}

} // namespace

std::vector<std::uint32_t> TXkbKeymap::SpareKeys() const {
    std::vector<std::uint32_t> spare;
    const xkb_keycode_t last = xkb_keymap_max_keycode(FKeymap);
    for (xkb_keycode_t keycode = xkb_keymap_min_keycode(FKeymap); keycode <= last; ++keycode) {
        // A key must have a name to be given symbols in the keymap's text.
        if (xkb_keymap_key_get_name(FKeymap, keycode) == nullptr) {
            continue;
        }
        bool free = true;
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(FKeymap, keycode);
        for (xkb_layout_index_t layout = 0; layout < layouts && free; ++layout) {
            const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(FKeymap, keycode, layout);
            for (xkb_level_index_t level = 0; level < levels && free; ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int count = xkb_keymap_key_get_syms_by_level(FKeymap, keycode, layout, level, &syms);
                free = std::all_of(syms, syms + std::max(count, 0), IsFunctionKeysym);
            }
        }
        if (free) {
            spare.push_back(keycode);
        }
    }
    return spare;
}

std::unique_ptr<TXkbKeymap> TXkbKeymap::WithAddedKeysyms(const std::vector<std::uint32_t>& keysyms,
                                                         std::string& error) const {
    error.clear();
    const std::vector<std::uint32_t> spare = SpareKeys();
    if (keysyms.size() > spare.size()) {
        error = "the keymap has " + std::to_string(spare.size()) + " spare keys for " +
                std::to_string(keysyms.size()) + " keysyms";
        return nullptr;
    }
    std::string text = AsText();
    // xkbcommon writes the symbols last, each of its lines indented: the section ends at the first
    // line that is "};" alone after its header.
    const std::size_t symbols = text.find("xkb_symbols");
    const std::size_t end = symbols == std::string::npos ? symbols : text.find("\n};", symbols);
    if (end == std::string::npos) {
        error = "the keymap's text has no symbols section";
        return nullptr;
    }
    std::string added;
    for (std::size_t i = 0; i < keysyms.size(); ++i) {
        char name[64];
        if (xkb_keysym_get_name(keysyms[i], name, sizeof name) < 0) {
            error = "keysym " + std::to_string(keysyms[i]) + " has no name";
            return nullptr;
        }
        // `replace`: the key's own symbols and actions go, so it types the added keysym only.
        added += "\treplace key <" + std::string(xkb_keymap_key_get_name(FKeymap, spare[i])) + "> { [ " +
                 name + " ] };\n";
    }
    text.insert(end + 1, added);
    // The layout is named after what it is for, so that a look at the seat's keyboards tells it
    // from the keymap it stands in for.
    const std::string label = "name[Group1]=\"";
    const std::size_t nameAt = text.find(label, symbols);
    if (nameAt != std::string::npos && nameAt < end) {
        const std::size_t from = nameAt + label.size();
        const std::size_t to = text.find('"', from);
        if (to != std::string::npos) {
            text.replace(from, to - from, kTypingLayoutName);
        }
    }
    auto keymap = FromText(text, error);
    if (!keymap) {
        return nullptr;
    }
    return keymap;
}

std::optional<std::vector<std::uint32_t>> TXkbKeymap::KeysForModifiers(std::uint32_t modifiers) const {
    std::vector<std::uint32_t> keys;
    std::uint32_t covered = 0;
    for (const xkb_keysym_t modifierKey :
         {XKB_KEY_Shift_L, XKB_KEY_ISO_Level3_Shift, XKB_KEY_ISO_Level5_Shift}) {
        if (covered == modifiers) {
            break;
        }
        const std::optional<TKeyPosition> key = Find(modifierKey);
        if (!key || key->LevelModifiers != 0) {
            continue;
        }
        // What the key does is what the keymap's state says it does when pressed alone.
        xkb_state* state = xkb_state_new(FKeymap);
        xkb_state_update_key(state, key->Keycode, XKB_KEY_DOWN);
        const std::uint32_t makes = xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED);
        xkb_state_unref(state);
        if (makes != 0 && (makes & ~modifiers) == 0 && (makes & ~covered) != 0) {
            keys.push_back(key->Keycode);
            covered |= makes;
        }
    }
    if (covered != modifiers) {
        return std::nullopt;
    }
    return keys;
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

std::optional<std::vector<TTypedKey>> KeysForText(std::string_view text, std::size_t& badOffset) {
    std::vector<TTypedKey> keys;
    keys.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        char32_t least = 0; // the smallest code point of this length: below it the form is overlong
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
            least = 0x10000;
        } else {
            badOffset = i;
            return std::nullopt;
        }
        if (i + length > text.size()) {
            badOffset = i;
            return std::nullopt;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                badOffset = i;
                return std::nullopt;
            }
            code = (code << 6) | (next & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            badOffset = i;
            return std::nullopt;
        }
        if (code == '\r' || code == '\n') {
            keys.push_back({XKB_KEY_Return, code});
            // CR LF is one line break: one Return.
            if (code == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else if (code == '\t') {
            keys.push_back({XKB_KEY_Tab, code});
        } else if (code < 0x20 || code == 0x7F) {
            // Any other control character as itself (its Unicode keysym), never as the editing key
            // xkbcommon names for it (BackSpace, Escape, Delete), which would act on the field.
            keys.push_back({0x01000000U | code, code});
        } else {
            keys.push_back({xkb_utf32_to_keysym(code), code});
        }
        i += length;
    }
    return keys;
}

std::vector<TTypingChunk> PlanTyping(const std::vector<std::uint32_t>& keysyms,
                                     const std::function<bool(std::uint32_t)>& inKeymap, std::size_t room) {
    room = std::max<std::size_t>(room, 1);
    std::vector<TTypingChunk> chunks;
    for (std::size_t i = 0; i < keysyms.size(); ++i) {
        const std::uint32_t keysym = keysyms[i];
        const bool lacking = !inKeymap(keysym);
        if (chunks.empty()) {
            chunks.push_back({{}, i, 0});
        }
        TTypingChunk* chunk = &chunks.back();
        if (lacking) {
            std::vector<std::uint32_t>& added = chunk->AddedKeysyms;
            if (std::find(added.begin(), added.end(), keysym) == added.end()) {
                if (added.size() == room) {
                    chunks.push_back({{}, i, 0});
                    chunk = &chunks.back();
                }
                chunk->AddedKeysyms.push_back(keysym);
            }
        }
        ++chunk->Count;
    }
    return chunks;
}

} // namespace qv
