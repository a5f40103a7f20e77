/*
 * Walks the template once, consuming each "%" together with the character after it: "a%sb%%" with
 * {"x"} gives "axb%", while a trailing lone "%" fails.
 */
#include "dravik/template.h"

bool FillTemplate(const std::string& tmpl, const std::vector<std::string>& values, std::string& out)
{
    out.clear();
    size_t next = 0;
    for (size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] != '%') {
            out += tmpl[i];
            continue;
        }
        char conversion = i + 1 < tmpl.size() ? tmpl[i + 1] : '\0';
        if (conversion == '%') {
            out += '%';
        } else if (conversion == 's' && next < values.size()) {
            out += values[next++];
        } else {
            out.clear();
            return false;
        }
        ++i;
    }
    return true;
}
