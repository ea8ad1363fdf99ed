# Small helpers shared by every folder's CMakeLists.txt.

# Adds every direct sub-folder of DIR that holds a CMakeLists.txt (a folder with sub-libraries, such
# as plugins/, adds its own children).
function(tbv_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    set(path ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child})
    if(IS_DIRECTORY ${path} AND EXISTS ${path}/CMakeLists.txt)
      add_subdirectory(${path} ${CMAKE_CURRENT_BINARY_DIR}/${dir}/${child})
    endif()
  endforeach()
endfunction()

# tbv_add_library(NAME SOURCES ... [DEPS ...]): one static library per source folder.
function(tbv_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# Links the mail library (a static, non-PIC archive) into an executable. Only executables may take it.
# With INTERFACE a library passes it on to the executables that link it, after its own dependencies.
function(tbv_link_cclient target)
  set(scope PRIVATE)
  if(ARGV1 STREQUAL "INTERFACE")
    set(scope INTERFACE)
  endif()
  target_link_options(${target} ${scope} -Wl,--wrap=net_open)
  target_link_libraries(${target} ${scope} /usr/lib/libc-client.a OpenSSL::SSL OpenSSL::Crypto pam
    -L/usr/lib/x86_64-linux-gnu/mit-krb5 gssapi_krb5 krb5)
endfunction()

# Flags for bridge files that include the mail library's headers (and never a Qt header).
function(tbv_cclient_sources)
  set_source_files_properties(${ARGN} PROPERTIES
    COMPILE_OPTIONS "-fno-operator-names;-D_DEFAULT_SOURCE;-Wno-write-strings;-Wno-sign-compare;-Wno-missing-field-initializers")
  foreach(f IN LISTS ARGN)
    set_property(SOURCE ${f} APPEND PROPERTY INCLUDE_DIRECTORIES /usr/include/c-client)
  endforeach()
endfunction()

# tbv_add_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [PEERS] [GUI] [CCLIENT] [TIMEOUT s])
# One GoogleTest executable; its cases are registered with CTest one by one. PEERS makes the cases
# depend on the test-server fixture; GUI gives them a QApplication (offscreen) instead of a
# QCoreApplication; CCLIENT links the mail library.
function(tbv_add_test name)
  cmake_parse_arguments(ARG "PEERS;GUI;CCLIENT" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_GUI)
    target_link_libraries(${name} PRIVATE tbv_test_main_gui)
  else()
    target_link_libraries(${name} PRIVATE tbv_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    TBV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TBV_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    TBV_PEERS_DIR="${CMAKE_BINARY_DIR}/peers")
  if(ARG_CCLIENT)
    tbv_link_cclient(${name})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_PEERS)
    list(APPEND props FIXTURES_REQUIRED peers RESOURCE_LOCK peers_state)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  # gtest_discover_tests flattens list-valued properties (several labels, the environment) into
  # separate words, so they are set on the discovered tests by an include file of our own.
  set(extra ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${extra} "foreach(t IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${ARG_LABELS}\"\n"
    "    ENVIRONMENT \"QT_QPA_PLATFORM=offscreen;QTWEBENGINE_DISABLE_SANDBOX=1;TBV_PEERS_DIR=${CMAKE_BINARY_DIR}/peers\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${extra})
endfunction()

# tbv_add_fuzzer(NAME SOURCES ... [LIBS ...] [CORPUS dir] [CCLIENT]): a libFuzzer target with clang
# (TBV_FUZZ); otherwise a replay driver that runs every file of the corpus, registered as a test.
function(tbv_add_fuzzer name)
  cmake_parse_arguments(ARG "CCLIENT" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(TBV_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz_replay_main.cpp)
    if(TBV_BUILD_TESTS AND ARG_CORPUS)
      add_test(NAME ${name}_replay COMMAND ${name} ${ARG_CORPUS})
      set_tests_properties(${name}_replay PROPERTIES LABELS fuzz TIMEOUT 300)
    endif()
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(ARG_CCLIENT)
    tbv_link_cclient(${name})
  endif()
endfunction()
