# The bodies of the fuzz targets, and the test that replays every stored
# finding under tests/data/fuzz/<target>/ through them. Included from
# tests/CMakeLists.txt so that the normal build runs the replay; the fuzz
# build (fuzz/CMakeLists.txt) links the same bodies into its fuzzers.
add_library(zym_fuzz_bodies STATIC
  ${CMAKE_CURRENT_LIST_DIR}/scratch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fixtures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mesh_bodies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/texture_file_body.cpp
  ${CMAKE_CURRENT_LIST_DIR}/section_store_body.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_body.cpp
  ${CMAKE_CURRENT_LIST_DIR}/converter_body.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mesh_import_bodies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/outside_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_body.cpp
)
target_include_directories(zym_fuzz_bodies PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zym_fuzz_bodies PUBLIC zym3d_core asc2zym_core mesh2zym_core)
# The PNG body makes the chunks' CRCs right with zlib's crc32.
target_link_libraries(zym_fuzz_bodies PRIVATE ZLIB::ZLIB)

add_executable(fuzz_regression_tests
  ${PROJECT_SOURCE_DIR}/tests/fuzz_regression_test.cpp
)
target_link_libraries(fuzz_regression_tests PRIVATE zym_fuzz_bodies GTest::gtest_main)
target_compile_definitions(fuzz_regression_tests PRIVATE
  ZYM_FUZZ_REGRESSION_DIR="${PROJECT_SOURCE_DIR}/tests/data/fuzz"
)
gtest_discover_tests(fuzz_regression_tests DISCOVERY_TIMEOUT 60)
