# engine_find_numpy_python(VAR): a Python interpreter with NumPy (python3-numpy) for the
# generators in tools/generators/; the system interpreter has it when a managed one on the path
# does not. Stops the configuration with WHY when there is none.
function(engine_find_numpy_python var why)
  foreach(candidate /usr/bin/python3 python3)
    execute_process(COMMAND ${candidate} -c "import numpy" RESULT_VARIABLE no_numpy OUTPUT_QUIET ERROR_QUIET)
    if(no_numpy EQUAL 0)
      set(${var} ${candidate} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${why} need python3 with NumPy (Debian: python3-numpy)")
endfunction()
