// Filling the SQL templates of the table configuration.
//
// The templates are printf formats written by an operator. They are filled here
// as printf would fill them with the given arguments, but the template is not
// trusted: a conversion that does not fit an argument would make printf read
// memory that was never passed, so anything but "%%", "%s" and "%d" (with an
// optional argument position "N$", the flags "-" and "0", a width and a
// precision) is refused, as is a conversion without an argument or a "%d"
// whose argument is not a decimal integer. The result is not cut to any size.
#ifndef QELVOR_OSTREL_SQLTEMPLATE_H
#define QELVOR_OSTREL_SQLTEMPLATE_H

#include <string>
#include <vector>

// True and out filled; false with the reason in error (out is then undefined).
bool FillTemplate(const std::string& tpl, const std::vector<std::string>& args, std::string& out,
                  std::string& error);

#endif
