/*
 * Builds a set of mail headers from the input, has the unsubscribe method chosen from them, and
 * traps when that method breaks a limit checked here.
 */
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/unicode.h"
#include "text.h"
#include "unsubscribe.h"

namespace {

using velmor::unsubscribe::UnsubscribeMethod;

// Counts code points by skipping UTF-8 continuation bytes, which look like 10xxxxxx: "é" is C3 A9
// and counts as 1.
std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

// Whatever the headers hold, the method is one the reader can offer as it stands.
bool sound(const UnsubscribeMethod& method) {
    using namespace velmor;
    if (const auto* one_click = std::get_if<UnsubscribeMethod::OneClick>(&method.method))
        return unsubscribe::is_safe_one_click_url(one_click->url);
    if (const auto* mail = std::get_if<UnsubscribeMethod::Mailto>(&method.method))
        return text::is_valid_address(mail->to) && !mail->subject.empty() && characters(mail->subject) <= 200 &&
               mail->subject.find_first_of("\r\n") == std::string::npos && unicode::is_valid_utf8(mail->subject) &&
               characters(mail->body) <= 2000 && unicode::is_valid_utf8(mail->body);
    // This limit is in bytes, while those of the mail subject and body are in characters.
    if (const auto* page = std::get_if<UnsubscribeMethod::Page>(&method.method)) return page->url.size() <= 2000;
    // A method that is none of the three has nothing to check.
    return true;
}

}  // namespace

// The input is split at NUL bytes into header values, dealt in turn to the four fields.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    velmor::unsubscribe::UnsubscribeHeaders headers;
    std::vector<std::string>* fields[] = {&headers.list_unsubscribe, &headers.list_unsubscribe_post,
                                          &headers.authentication_results, &headers.dkim_signature};
    for (std::size_t i = 0;; ++i) {
        std::size_t cut = input.find('\0');
        // The fifth value goes to list_unsubscribe again, so a field can hold several. An empty
        // input still gives one empty value.
        fields[i % 4]->push_back(velmor::unsubscribe::unfold_header(input.substr(0, cut)));
        if (cut == std::string_view::npos) break;
        input.remove_prefix(cut + 1);
    }
    if (!sound(velmor::unsubscribe::parse_list_unsubscribe(headers))) __builtin_trap();
    return 0;
}
