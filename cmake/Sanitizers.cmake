# A sanitizer build of the project's own code: -DORVANE_SANITIZERS=address,undefined,...
# Included after the feature modules, so whisper.cpp (added there) stays
# uninstrumented and at full speed; everything added later gets the flags.
set(ORVANE_SANITIZERS "" CACHE STRING "Comma-separated -fsanitize= list for the project's own code (empty: none)")
if(ORVANE_SANITIZERS)
  # Light optimisation keeps the suite fast enough and the stacks readable;
  # every finding stops the test that made it. Line tables (-g1) are all a
  # report's stack needs, and keep this second build small on disk.
  add_compile_options(-fsanitize=${ORVANE_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer -O1 -g1)
  add_link_options(-fsanitize=${ORVANE_SANITIZERS})
  # whisper.cpp keeps its speed but gets frame pointers, so a leak inside it
  # shows its whole stack and its suppression can name the function at fault.
  foreach(lib whisper ggml ggml-base ggml-cpu)
    if(TARGET ${lib})
      target_compile_options(${lib} PRIVATE -fno-omit-frame-pointer)
    endif()
  endforeach()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's uninitialised-use analysis misfires on Qt's containers under ASan.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()
