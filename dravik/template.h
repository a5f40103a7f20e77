// Filling SQL and control-file templates from the configuration files.
#ifndef QELVOR_DRAVIK_TEMPLATE_H
#define QELVOR_DRAVIK_TEMPLATE_H

#include <string>
#include <vector>

// Replaces the "%s" of `tmpl` in order by `values` and "%%" by "%". A template
// is a configuration text, not a trusted format: any other conversion, or more
// "%s" than values, gives false and leaves `out` empty. Fewer "%s" than values
// is accepted (the extra values are not used).
bool FillTemplate(const std::string& tmpl, const std::vector<std::string>& values, std::string& out);

#endif
