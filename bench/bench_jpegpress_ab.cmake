# Two builds of the jpegpress module against each other in one process (see the source).
if(TARGET jpegpress_testing)
  vistrel_add_bench(NAME bench_jpegpress_ab SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_jpegpress_ab.cpp
                    LIBS jpegpress_headers jpegpress_testing platform)
  if(TARGET bench_jpegpress_ab)
    add_dependencies(bench_jpegpress_ab jpegpress)  # the module it compares with itself
  endif()
endif()
