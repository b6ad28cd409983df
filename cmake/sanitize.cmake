# VL_SANITIZE=thread or VL_SANITIZE=address builds everything (libraries, tests) under
# ThreadSanitizer, or under AddressSanitizer with UndefinedBehaviorSanitizer; scripts/sanitize
# builds and runs the threaded tests that way. Empty (the default): no sanitizer.
set(VL_SANITIZE "" CACHE STRING "Sanitizer build: thread, address (with undefined) or empty")
if(VL_SANITIZE STREQUAL "thread")
  set(_vl_sanitize_flags -fsanitize=thread)
  # g++ warns of each of Asio's fenced blocks, which ThreadSanitizer does not model; they only add
  # to the locking of Asio's queues, which it does.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
elseif(VL_SANITIZE STREQUAL "address")
  set(_vl_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(NOT VL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VL_SANITIZE is thread, address or empty, not ${VL_SANITIZE}")
endif()
if(_vl_sanitize_flags)
  add_compile_options(${_vl_sanitize_flags} -fno-omit-frame-pointer)
  add_link_options(${_vl_sanitize_flags})
endif()
