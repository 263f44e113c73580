# The client API headers, rrd_firebird_api: Firebird's ibase.h (plain C) and
# its object interfaces (firebird/Interface.h with the generated
# firebird/IdlFbInterfaces.h) copied alone into the build tree, the same for
# the Linux and the cross builds.
# The client library is loaded at run time, so only its declarations are
# needed, and a cross build never sees the rest of the host's /usr/include.
# Linked privately by dbaccess and by the tests and tools that call the
# client themselves; no public header of ours includes it.
find_file(RRD_IBASE_H ibase.h PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT RRD_IBASE_H)
  message(FATAL_ERROR "ibase.h not found in /usr/include (Debian package firebird-dev)")
endif()
set(RRD_FIREBIRD_INCLUDE ${PROJECT_BINARY_DIR}/firebird-include)
configure_file(${RRD_IBASE_H} ${RRD_FIREBIRD_INCLUDE}/ibase.h COPYONLY)
foreach(header Interface.h IdlFbInterfaces.h)
  find_file(RRD_FIREBIRD_${header} ${header} PATHS /usr/include/firebird NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH)
  if(NOT RRD_FIREBIRD_${header})
    message(FATAL_ERROR "firebird/${header} not found in /usr/include (Debian package firebird-dev)")
  endif()
  configure_file(${RRD_FIREBIRD_${header}} ${RRD_FIREBIRD_INCLUDE}/firebird/${header} COPYONLY)
endforeach()
add_library(rrd_firebird_api INTERFACE)
target_include_directories(rrd_firebird_api SYSTEM INTERFACE ${RRD_FIREBIRD_INCLUDE})
