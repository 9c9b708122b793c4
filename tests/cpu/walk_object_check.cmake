# The object of a walk compiled for one instruction set (render_tile_lanes.cpp) defines no code
# that another object could take for its own and runs nothing when the module loads: an inline
# function or template instance it shared with the rest is one copy after linking, maybe this
# one, and that copy and any initialiser would run AVX2 code on every processor.
#   cmake -DNM=... -DOBJECT=... -DRECORD=tile_walk_avx2 -P walk_object_check.cmake
execute_process(COMMAND ${NM} --defined-only ${OBJECT} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not read ${OBJECT}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(found_record FALSE)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
    continue()
  endif()
  set(type ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  if(name STREQUAL RECORD AND type MATCHES "[DR]")
    set(found_record TRUE)
  elseif(type MATCHES "[TWiu]")
    message(SEND_ERROR "${OBJECT} shares the code of ${name} (nm type ${type})")
  elseif(name MATCHES "^_GLOBAL__sub_I_")
    message(SEND_ERROR "${OBJECT} runs ${name} when it is loaded")
  endif()
endforeach()
if(NOT found_record)
  message(SEND_ERROR "${OBJECT} does not define its walk ${RECORD}")
endif()
