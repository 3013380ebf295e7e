# kt46va_signal_program(NAME SOURCE LIBRARY): a program of tests/ that codes the test data
# through LIBRARY without a test framework, as the digest and measuring programs do, so that it
# also builds for other processors.
function(kt46va_signal_program name source library)
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE ${KT46VA_WARNING_FLAGS} ${KT46VA_NUMERIC_FLAGS})
  target_compile_definitions(${name} PRIVATE
    KT46VA_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${library})
endfunction()
