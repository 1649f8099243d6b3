# The Linux build of the platform-independent code (the `host` preset): the same sources as the
# product, built natively so that AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer can
# watch them. Wine offers none of these.
#
# Everything is built with both sanitizers, which abort at the first report; libstdc++'s own
# checks catch an index outside a span, string or vector even where the bytes behind it are
# still valid memory. The setup library also carries libFuzzer's coverage instrumentation, so
# one build of it serves the unit tests and the fuzz targets.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The host build needs clang (libFuzzer): use the host preset")
endif()

set(QUENWICK_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all)
add_compile_options(${QUENWICK_SANITIZERS} -fno-omit-frame-pointer)
add_link_options(${QUENWICK_SANITIZERS})
add_compile_definitions(_GLIBCXX_ASSERTIONS)

# Settings of the sanitizer runtimes for every host test: leaks, use after return and
# initialisation order are reported too. Stacks are symbolized with binutils' addr2line, which
# comes with clang.
find_program(QUENWICK_ADDR2LINE addr2line REQUIRED)
set(QUENWICK_SANITIZER_ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1:external_symbolizer_path=${QUENWICK_ADDR2LINE}"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:external_symbolizer_path=${QUENWICK_ADDR2LINE}")
