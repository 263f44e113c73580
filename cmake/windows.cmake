# Windows DLL: names, exports, static run-time.

# RediReraDivu.dll (32-bit) and RediReraDivu64.dll, exporting exactly the
# three names, importing only system DLLs.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(RRD_DLL_NAME RediReraDivu64)
else()
  set(RRD_DLL_NAME RediReraDivu)
endif()
set_target_properties(RediReraDivu PROPERTIES PREFIX "" OUTPUT_NAME ${RRD_DLL_NAME})
target_sources(RediReraDivu PRIVATE ${PROJECT_SOURCE_DIR}/v8napi/exports.def)
target_link_options(RediReraDivu PRIVATE -static -Wl,--no-undefined $<$<CONFIG:Release>:-s>)
# library_main.cpp gives the static run time's own memory back at unload.
target_compile_definitions(RediReraDivu PRIVATE RRD_STATIC_CXX_RUNTIME)

# The shipped settings for Windows sit beside the DLL under this name.
configure_file(${PROJECT_SOURCE_DIR}/export/RediReraDivu.conf
  ${PROJECT_BINARY_DIR}/RediReraDivu.conf COPYONLY)
