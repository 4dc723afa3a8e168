# Script mode: writes INPUT as a byte array with a string_view over it.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n" body "${body}")
file(WRITE ${OUT_H} "// Generated from ${INPUT}; do not edit.\n#pragma once\n#include <string_view>\nnamespace talvion::embedded {\nextern const std::string_view ${SYMBOL};\n}\n")
file(WRITE ${OUT_CPP} "// Generated from ${INPUT}; do not edit.\n#include \"embedded/${SYMBOL}.h\"\nnamespace talvion::embedded {\nnamespace {\nconstexpr char bytes[${size} + 1] = {\n${body}'\\0'};\n}\nconst std::string_view ${SYMBOL}{bytes, ${size}};\n}\n")
