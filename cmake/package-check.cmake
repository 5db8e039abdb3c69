# Run by cpack between installing into its staging folder and making the package: the
# package holds both modules, so one that lacks either is refused.
foreach(file IN LISTS CPACK_KEZ_MODULE_FILES)
  if(NOT EXISTS "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${file}")
    message(FATAL_ERROR "The package would lack ${file}. The Windows module is taken from "
      "${CPACK_KEZ_WINDOWS_MODULE}: build it first ('cmake --preset win64 && cmake --build "
      "--preset win64 --target kezsfx'), or point KEZ_WINDOWS_MODULE at it.")
  endif()
endforeach()
