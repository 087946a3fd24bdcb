# Writes INPUT's bytes as a C++ function IDENT() in OUTPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR byte_count "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
string(REGEX REPLACE "((('\\\\x[0-9a-f][0-9a-f]',){32}))" "\\1\n" body "${body}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#include <string_view>\nnamespace quillory::embedded {\nnamespace { constexpr char bytes[] = {\n${body}'\\0'}; }\nstd::string_view ${IDENT}() { return std::string_view(bytes, ${byte_count}); }\n}\n")
