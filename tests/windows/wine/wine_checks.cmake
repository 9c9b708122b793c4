# The Windows side of the module checks (included by cmake/windows-cross.cmake): a program that
# loads Vireloom.aex with the Windows loader through the reference host. The native test
# tests/windows runs it under wine.
set(vl_windows_tests ${CMAKE_SOURCE_DIR}/tests/windows)
add_executable(vl_wine_check ${vl_windows_tests}/wine/wine_check.cpp ${vl_windows_tests}/module_facts.cpp)
target_include_directories(vl_wine_check PRIVATE ${vl_windows_tests})
target_link_libraries(vl_wine_check PRIVATE vl_reference_host)
target_link_options(vl_wine_check PRIVATE -static -static-libstdc++ -static-libgcc)
add_dependencies(vl_wine_check Vireloom)
