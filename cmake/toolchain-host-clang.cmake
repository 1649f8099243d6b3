# Native Linux build of the platform-independent code with Debian's clang 16, for the sanitizers
# and libFuzzer (see QuenwickHostChecks.cmake). It uses the system's libstdc++ 12, the same
# standard library as the mingw-w64 cross build, and the libFuzzer runtime that Debian links
# against libstdc++ too.
#
# libstdc++ 12 offers std::expected only when __cpp_concepts reports C++20's conditionally
# trivial special members (202002L). clang 16 implements them but still reports 201907L, so the
# value is raised here. Only <expected> and <variant> (its constexpr form) test for it in
# libstdc++ 12, and clang 16 compiles both.
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_CXX_FLAGS_INIT "-D__cpp_concepts=202002L -Wno-macro-redefined")
