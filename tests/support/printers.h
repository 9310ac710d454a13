/*
 * Overloads GoogleTest's PrintTo hook so that failed comparisons show these values in readable
 * form. Each overload sits in a namespace where argument-dependent lookup finds it for its type;
 * elsewhere GoogleTest would miss it and fall back to its generic output.
 */
#pragma once
// Readable test failure output for the program's value types.
#include <ostream>

#include "compose.h"
#include "dovrel.h"
#include "dovrel/extra.h"
#include "jmap.h"

namespace velmor::jmap {
inline void PrintTo(const JmapError& error, std::ostream* os) { *os << '"' << error.display() << '"'; }
}  // namespace velmor::jmap

namespace velmor::dovrel {
inline void PrintTo(WebmailError error, std::ostream* os) { *os << error_name(error); }
// The kind is printed as its number, while the web error goes through `error_name`.
inline void PrintTo(const ShareError& error, std::ostream* os) {
    *os << "ShareError{kind " << int(error.kind) << ", " << error_name(error.web) << ", limit " << error.limit << "}";
}
inline void PrintTo(const SharedFile& file, std::ostream* os) {
    *os << "SharedFile{" << file.id << ", " << file.token << ", " << file.url << ", " << file.filename << ", "
        << file.size << "}";
}
}  // namespace velmor::dovrel

namespace velmor::compose {
inline void PrintTo(const LinkBlock& block, std::ostream* os) {
    *os << "{plain: \"" << block.plain << "\", html: \"" << block.html << "\"}";
}
inline void PrintTo(const Bodies& bodies, std::ostream* os) {
    *os << "{text: \"" << bodies.text << "\", html: ";
    // Keeps a missing HTML body apart from an empty one: the first prints `none`, the second `""`.
    if (bodies.html) *os << '"' << *bodies.html << '"';
    else *os << "none";
    *os << '}';
}
}  // namespace velmor::compose

namespace velmor::unsubscribe {
inline void PrintTo(const UnsubscribeMethod& method, std::ostream* os) {
    // get_if gives null unless the variant holds that alternative, so just one branch prints.
    if (auto* one_click = std::get_if<UnsubscribeMethod::OneClick>(&method.method))
        *os << "OneClick{" << one_click->url << "}";
    else if (auto* mail = std::get_if<UnsubscribeMethod::Mailto>(&method.method))
        *os << "Mailto{" << mail->to << ", \"" << mail->subject << "\", \"" << mail->body << "\"}";
    else if (auto* page = std::get_if<UnsubscribeMethod::Page>(&method.method)) *os << "Page{" << page->url << "}";
    else *os << "None";
}
}  // namespace velmor::unsubscribe
