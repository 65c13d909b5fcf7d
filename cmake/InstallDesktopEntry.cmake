# Part of `cmake --install`: writes the desktop entry for the prefix of this install, its Exec
# naming the program there, and installs it (DESTDIR honoured by file(INSTALL)).
# In: TESSALY_DESKTOP_TEMPLATE, TESSALY_DESKTOP_WORK, TESSALY_BINDIR, TESSALY_DATADIR.
set(program "${CMAKE_INSTALL_PREFIX}/${TESSALY_BINDIR}/tessaly")
# Exec's quoting: the path in double quotes, a backslash before each of \ " ` $; then the string
# escape of every value doubles each backslash, and a literal % is written %%.
string(REPLACE "\\" "\\\\" program "${program}")
foreach(reserved "\"" "`" "$")
  string(REPLACE "${reserved}" "\\${reserved}" program "${program}")
endforeach()
string(REPLACE "\\" "\\\\" program "${program}")
string(REPLACE "%" "%%" program "${program}")
set(TESSALY_EXEC "\"${program}\"")
# One work folder per prefix: installs to two prefixes at once do not write the same file.
string(MD5 prefix_key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(entry "${TESSALY_DESKTOP_WORK}/${prefix_key}/tessaly.desktop")
configure_file("${TESSALY_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${TESSALY_DATADIR}/applications" TYPE FILE FILES "${entry}")
