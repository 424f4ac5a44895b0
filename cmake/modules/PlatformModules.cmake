# Parts of a platform backend that bring heavy libraries (the keyring client,
# the accessibility client) are built as modules of their own, mapped by the
# program on first use (platform/LoadableModule.h): taken out of the backend's
# archive, linked with those libraries into <build>/Frameworks/lib<name>.so,
# where every program of the build tree finds them (<program>/../Frameworks),
# and installed into the engine's bundle the same way.
#   orvane_platform_module(<backend> <name> FILES <files in the backend's folder or absolute> LIBS <libraries>)
function(orvane_platform_module backend name)
  cmake_parse_arguments(ARG "" "" "FILES;LIBS" ${ARGN})
  set(backend_target orvane_platform_${backend})
  set(files)
  foreach(file IN LISTS ARG_FILES)
    if(NOT IS_ABSOLUTE ${file})
      set(file ${CMAKE_CURRENT_SOURCE_DIR}/${backend}/${file})
    endif()
    list(APPEND files ${file})
  endforeach()
  get_target_property(sources ${backend_target} SOURCES)
  list(REMOVE_ITEM sources ${files})
  set_property(TARGET ${backend_target} PROPERTY SOURCES ${sources})

  add_library(${name} MODULE ${files})
  # The backend's own include roots (platform/..., Shared/...), nothing it links.
  target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${backend_target},INCLUDE_DIRECTORIES>)
  target_link_libraries(${name} PRIVATE Qt6::Core ${ARG_LIBS})
  # One exported entry; the module's own definitions bind inside it, never to
  # the program's definitions of the same names.
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,-Bsymbolic -Wl,-z,defs -Wl,--as-needed)
  set_target_properties(${name} PROPERTIES
    PREFIX "lib" AUTOMOC OFF
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/Frameworks)
  orvane_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY ORVANE_PLATFORM_MODULES ${name})
endfunction()

# Once every target and the install layout exist: every program that links
# the backends has the modules built beside it, and the engine's bundle ships them.
function(orvane_platform_modules_finish)
  get_property(modules GLOBAL PROPERTY ORVANE_PLATFORM_MODULES)
  if(NOT modules)
    return()
  endif()
  add_dependencies(orvane_platform_backends ${modules})
  if(DEFINED ORVANE_ENGINE_DIR)
    install(TARGETS ${modules} LIBRARY DESTINATION "${ORVANE_ENGINE_DIR}/Frameworks")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL orvane_platform_modules_finish)
