# Fails when a public header is missing from the umbrella header.
# Expects INCLUDE_DIR (the directory holding znb/).
file(GLOB headers RELATIVE ${INCLUDE_DIR} ${INCLUDE_DIR}/znb/*.h)
file(READ ${INCLUDE_DIR}/znb/znb.h umbrella)
set(missing "")
foreach(header ${headers})
  if(NOT header STREQUAL "znb/znb.h" AND NOT umbrella MATCHES "#include \"${header}\"")
    list(APPEND missing ${header})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "znb/znb.h does not include: ${missing}")
endif()
