# SPDX-License-Identifier: Apache-2.0
# Writes OUTPUT, a header that defines NAME (in namespace dravik) as the text
# of INPUT, byte for byte, in a raw string literal: a file such as a style
# sheet stays a file of its own and still reaches the program whole.  Run
# with cmake -P by a build step that depends on INPUT, so an edit rebuilds.
file(READ ${INPUT} text)
set(delimiter "dravik_embedded")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds )${delimiter}\", which would end the literal early")
endif()
get_filename_component(source ${INPUT} NAME)
string(TOUPPER "DRAVIK_EMBEDDED_${NAME}_H" guard)
string(CONCAT content
  "// Generated from ${source} by cmake/embed_text.cmake.\n"
  "#ifndef ${guard}\n#define ${guard}\n\nnamespace dravik {\n\n"
  "inline constexpr const char ${NAME}[] = R\"${delimiter}(${text})${delimiter}\";\n\n"
  "}  // namespace dravik\n\n#endif\n")
file(WRITE ${OUTPUT} "${content}")
