# Helpers shared by the project's targets.

# Sources of one folder tree, without the given excluded file names.
function(orvane_collect_sources out)
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE" ${ARGN})
  set(result)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${dir}/*.cpp" "${dir}/*.c" "${dir}/*.h")
    list(APPEND result ${found})
  endforeach()
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER result EXCLUDE REGEX "${ex}")
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(orvane_warnings target)
  target_compile_options(${target} PRIVATE ${ORVANE_WARNINGS})
endfunction()

# A library's include root holds one link, named as its headers are included
# ("Helpers/...", or "Core/Stream/..." for a room of the core), to its own
# folder: a library sees its own headers and those of the libraries it links,
# never a layer or room above it.
function(orvane_include_root target name folder)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${target})
  set(link ${root}/${name})
  get_filename_component(parent ${link} DIRECTORY)
  # A link an older build tree left where a folder now goes would lead into the sources.
  if(IS_SYMLINK ${parent})
    file(REMOVE ${parent})
  endif()
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${folder} ${link} RESULT result SYMBOLIC)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Cannot link ${link}: ${result}")
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# An include root that shows the given files of a folder and nothing under it:
# "platform/Scheduler.h" is reachable, "platform/x11/..." is not (each backend
# folder is a library of its own with its own root).
function(orvane_include_files target name folder)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${target})
  set(dir ${root}/${name})
  # An older build tree may hold a link to the whole folder here.
  if(IS_SYMLINK ${dir})
    file(REMOVE ${dir})
  endif()
  file(MAKE_DIRECTORY ${dir})
  file(GLOB stale LIST_DIRECTORIES true ${dir}/*)
  foreach(entry IN LISTS stale)
    get_filename_component(entry_name ${entry} NAME)
    if(NOT EXISTS ${folder}/${entry_name} OR IS_DIRECTORY ${folder}/${entry_name})
      file(REMOVE ${entry})
    endif()
  endforeach()
  file(GLOB headers CONFIGURE_DEPENDS ${folder}/*.h)
  foreach(header IN LISTS headers)
    get_filename_component(header_name ${header} NAME)
    if(NOT EXISTS ${dir}/${header_name})
      file(CREATE_LINK ${header} ${dir}/${header_name} RESULT result SYMBOLIC)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR "Cannot link ${dir}/${header_name}: ${result}")
      endif()
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
