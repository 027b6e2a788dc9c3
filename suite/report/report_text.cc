#include "report_text.h"

#include <cmath>
#include <cstdio>

namespace dravik {

using json = nlohmann::json;

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                // Control characters have no place in a page: shown as U+FFFD.
                if ((unsigned char)ch < 0x20 && ch != '\t' && ch != '\n')
                    out += "&#65533;";
                else if ((unsigned char)ch == 0x7f)
                    out += "&#65533;";
                else
                    out += ch;
        }
    }
    return out;
}

void append_joined(std::string &list, const char *separator, const std::string &item) {
    if (!list.empty()) list += separator;
    list += item;
}

namespace report_parts {

std::string plain_number(double value) {
    if (!std::isfinite(value)) return "n/a";
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string value_text(const json &value) {
    if (value.is_null()) return "n/a";
    if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return value.dump();
    if (value.is_number()) return plain_number(value.get<double>());
    if (value.is_array()) {
        std::string out;
        for (const json &item : value) append_joined(out, ", ", value_text(item));
        return out;
    }
    return value.dump();
}

std::string text_or_na(const std::optional<std::string> &text) {
    return text ? *text : "n/a";
}

std::string file_label(size_t f) {
    return "file " + std::to_string(f + 1);
}

}  // namespace report_parts

}  // namespace dravik
