# kt46va_library_test(NAME LIBRARY): the GoogleTest program NAME.cpp of the current folder,
# linked against LIBRARY, one of the libraries that the tool and the integrations share.
find_package(GTest REQUIRED)
include(GoogleTest)

function(kt46va_library_test name library)
  add_executable(${name} ${name}.cpp)
  target_compile_options(${name} PRIVATE ${KT46VA_WARNING_FLAGS} ${KT46VA_NUMERIC_FLAGS})
  target_link_libraries(${name} PRIVATE ${library} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
