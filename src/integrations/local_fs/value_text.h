// The text of a page's value as the file modules write it into file names, URLs and error texts:
// JavaScript's String() of the value, except that a number is always written in plain decimals, never with
// an exponent (1e21 gives 1000000000000000000000 and 1e-7 gives 0.0000001), so that a staged file's name
// never depends on where the exponent form would begin. Pure; any thread.
#pragma once

#include <string>

#include "base/json.h"

namespace zorvi::local_fs {

// "undefined" for a missing value (null pointer), "null", "true"/"false", a string as it is, a number in
// plain decimals, an array's elements' texts joined by "," (null elements empty), "[object Object]".
[[nodiscard]] std::string value_text(const Json* value);

// A finite number in plain decimals: the shortest digits that read back as the number, with as many zeros
// as its magnitude needs; "0" for both zeros.
[[nodiscard]] std::string plain_number_text(double value);

}  // namespace zorvi::local_fs
