# Included right after project() in the Windows cross build (CMAKE_PROJECT_INCLUDE, set by
# scripts/build-windows.sh). The build-time generators have to run on the build machine, so they
# come from a native build of tools/ (VIRELOOM_NATIVE_TOOLS_DIR) instead of being cross-compiled.
if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()

set(VIRELOOM_NATIVE_TOOLS_DIR "" CACHE PATH "Build folder of the native generators (cmake/native-tools)")
if(NOT EXISTS "${VIRELOOM_NATIVE_TOOLS_DIR}/embed_kernels")
  message(FATAL_ERROR "Cross build: VIRELOOM_NATIVE_TOOLS_DIR must hold a native embed_kernels "
                      "(build cmake/native-tools first, as scripts/build-windows.sh does)")
endif()
add_executable(embed_kernels IMPORTED GLOBAL)
set_target_properties(embed_kernels PROPERTIES IMPORTED_LOCATION "${VIRELOOM_NATIVE_TOOLS_DIR}/embed_kernels")

# Only the OpenCL API headers are used, and they are the same on every system. Point at a folder
# holding just CL/, never at the build machine's whole /usr/include.
set(vl_cl_dir ${CMAKE_BINARY_DIR}/opencl-headers)
if(NOT EXISTS ${vl_cl_dir}/CL/cl.h)
  find_path(vl_build_machine_cl CL/cl.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
  if(NOT vl_build_machine_cl)
    message(FATAL_ERROR "The OpenCL headers (Debian package opencl-headers) are needed")
  endif()
  file(MAKE_DIRECTORY ${vl_cl_dir})
  file(CREATE_LINK ${vl_build_machine_cl}/CL ${vl_cl_dir}/CL SYMBOLIC)
endif()
set(VL_OPENCL_INCLUDE_DIR ${vl_cl_dir} CACHE PATH "" FORCE)

# The checks run under wine, added once the project's own targets exist.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${CMAKE_SOURCE_DIR}/tests/windows/wine/wine_checks.cmake)

# The reference host links the OpenCL runtime. Windows has it as OpenCL.dll (under wine, wine's
# bridge to the machine's runtime); its import library is made here from the names the build
# machine's ICD loader exports, which are the same API.
set(vl_cl_implib ${CMAKE_BINARY_DIR}/opencl-import/libOpenCL.dll.a)
if(NOT EXISTS ${vl_cl_implib})
  file(GLOB vl_build_machine_libopencl /usr/lib/*/libOpenCL.so.1 /usr/lib/libOpenCL.so.1)
  list(GET vl_build_machine_libopencl 0 vl_build_machine_libopencl)
  find_program(vl_nm nm)
  find_program(vl_dlltool x86_64-w64-mingw32-dlltool NO_CMAKE_FIND_ROOT_PATH)
  if(NOT vl_build_machine_libopencl OR NOT vl_nm OR NOT vl_dlltool)
    message(FATAL_ERROR "Making the OpenCL import library needs ocl-icd-libopencl1, nm and mingw-w64's dlltool")
  endif()
  execute_process(COMMAND ${vl_nm} -D --defined-only ${vl_build_machine_libopencl}
    OUTPUT_VARIABLE vl_cl_symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "T cl[A-Za-z0-9_]+" vl_cl_symbols "${vl_cl_symbols}")
  set(vl_cl_def "LIBRARY OpenCL.dll\nEXPORTS\n")
  foreach(s ${vl_cl_symbols})
    string(SUBSTRING "${s}" 2 -1 s)
    string(APPEND vl_cl_def "  ${s}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/opencl-import/OpenCL.def "${vl_cl_def}")
  execute_process(COMMAND ${vl_dlltool} -d ${CMAKE_BINARY_DIR}/opencl-import/OpenCL.def -l ${vl_cl_implib}
    COMMAND_ERROR_IS_FATAL ANY)
endif()
set(OpenCL_INCLUDE_DIR ${vl_cl_dir} CACHE PATH "" FORCE)
set(OpenCL_LIBRARY ${vl_cl_implib} CACHE FILEPATH "" FORCE)
