#include "uPath.h"

namespace qv {

std::string JoinPath(std::string_view head, std::string_view tail) {
    if (head.empty()) {
        return std::string(tail);
    }
    if (tail.empty()) {
        return std::string(head);
    }
    std::string out(head);
    while (!tail.empty() && tail.front() == '/') {
        tail.remove_prefix(1);
    }
    if (out.back() != '/') {
        out += '/';
    }
    out += tail;
    return out;
}

std::string ContainingFolder(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    if (slash == 0) {
        return "/";
    }
    std::string_view folder = path.substr(0, slash);
    while (folder.size() > 1 && folder.back() == '/') {
        folder.remove_suffix(1);
    }
    return std::string(folder);
}

} // namespace qv
