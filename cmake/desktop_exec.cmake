# talvion_desktop_exec(<out> <program>): the value of a desktop entry's Exec
# key that starts <program> with no arguments, as the Desktop Entry
# Specification reads it: the path as one quoted argument, with `"`, `` ` ``,
# `$` and `\` escaped by a backslash inside the quotes and `%` doubled (it
# starts a field code even there), and then the string escapes of every
# value (`\` doubled again, tab, newline and carriage return as \t, \n, \r).
# Included by the install step, which runs it at install time.
function(talvion_desktop_exec out program)
  set(quoted "${program}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\`" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(value "\"${quoted}\"")
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\r" "\\r" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
