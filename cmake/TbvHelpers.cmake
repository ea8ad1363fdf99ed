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

# The project's shared libraries share one folder, so that a program's loader searches one run path.
set(TBV_LIBRARY_DIR ${CMAKE_BINARY_DIR}/lib)

# Qt and standard headers that most files of a layer include, precompiled (TBV_PCH) once for the
# libraries without widgets, once for those with, and once per test program. Bridge files, which must
# see no Qt header, are left out of it. g++ takes a header precompiled with fewer definitions than a
# file has (when the headers never name the others), never with more: each header is precompiled by
# a target of its own (tbv_precompiled_owner) that has only the definitions all its users have.
set(TBV_PCH_CORE <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList>
    <QMap> <QObject> <QPointer> <QSet> <QString> <QStringList> <QTimer> <QUrl> <QVariant> <QVariantMap>
    <algorithm> <atomic> <functional> <map> <memory> <mutex> <optional> <string> <vector>)
set(TBV_PCH_WIDGETS ${TBV_PCH_CORE} <QAbstractItemModel> <QAction> <QApplication> <QImage> <QLabel> <QMenu>
    <QPainter> <QWidget>)
set(TBV_PCH_TESTS <gtest/gtest.h> <gmock/gmock.h>)

# An object library of NAME that precompiles HEADERS with the usage requirements of LIBS, for other
# targets to reuse; it compiles one empty file (a header is precompiled for a target's language).
function(tbv_precompiled_owner name)
  cmake_parse_arguments(ARG "PIC" "" "HEADERS;LIBS" ${ARGN})
  set(owner ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  if(NOT EXISTS ${owner})
    file(WRITE ${owner} "")
  endif()
  add_library(${name} OBJECT ${owner})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  if(ARG_PIC)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

if(TBV_PCH)
  tbv_precompiled_owner(tbv_pch_core PIC HEADERS ${TBV_PCH_CORE} LIBS Qt6::Core)
  tbv_precompiled_owner(tbv_pch_widgets PIC HEADERS ${TBV_PCH_WIDGETS} LIBS Qt6::Widgets)
endif()

# Whether TARGET links, directly, the widget toolkit (for its precompiled headers).
function(_tbv_uses_widgets out)
  set(found FALSE)
  foreach(lib IN LISTS ARGN)
    if(lib MATCHES "^Qt6::(Widgets|WebEngineWidgets|PrintSupport|Designer)$" OR lib MATCHES "^tbv_(shell|views|platform_ui|platform_layouts)")
      set(found TRUE)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Adds ITEMS to the link line of every executable that links TARGET, and of no library: the bridge
# objects and the mail library (static, non-PIC) may go into executables only.
function(tbv_link_into_executables target)
  foreach(item IN LISTS ARGN)
    target_link_libraries(${target} INTERFACE "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${item}>")
  endforeach()
endfunction()

# tbv_add_library(NAME SOURCES ... [BRIDGE ...] [DEPS ...]): one shared library per source folder.
# BRIDGE files include the mail library's headers: they are compiled apart and linked into every
# executable that links NAME, together with the mail library, since neither may go into a shared
# library.
function(tbv_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;BRIDGE;DEPS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  # No export macro (nothing reads one), and position-independent code from Qt's own usage
  # requirements (-fPIC on everything that links it, as every library here does) rather than a second
  # time: a library's files compile with the same command as in a static library or an executable, so
  # the compiler cache serves either.
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${TBV_LIBRARY_DIR} DEFINE_SYMBOL ""
    POSITION_INDEPENDENT_CODE OFF)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(ARG_BRIDGE)
    tbv_cclient_sources(${ARG_BRIDGE})
    add_library(${name}_bridge OBJECT ${ARG_BRIDGE})
    set_target_properties(${name}_bridge PROPERTIES AUTOMOC OFF)
    target_include_directories(${name}_bridge PRIVATE ${CMAKE_SOURCE_DIR}/src)
    tbv_link_into_executables(${name} "$<TARGET_OBJECTS:${name}_bridge>")
    tbv_link_cclient(${name} INTERFACE)
  endif()
  _tbv_uses_widgets(widgets ${name} ${ARG_DEPS})
  if(TBV_PCH AND widgets)
    target_precompile_headers(${name} REUSE_FROM tbv_pch_widgets)
  elseif(TBV_PCH)
    target_precompile_headers(${name} REUSE_FROM tbv_pch_core)
  endif()
  set_property(GLOBAL APPEND PROPERTY TBV_SHARED_LIBRARIES ${name})
endfunction()

# The mail library (a static, non-PIC archive), for executables only. A library passes it on with
# INTERFACE to the executables that link it, after its own dependencies.
if(NOT TARGET tbv_cclient_archive)
  add_library(tbv_cclient_archive STATIC IMPORTED GLOBAL)
  set_target_properties(tbv_cclient_archive PROPERTIES IMPORTED_LOCATION /usr/lib/libc-client.a)
  target_link_libraries(tbv_cclient_archive INTERFACE OpenSSL::SSL OpenSSL::Crypto pam
    -L/usr/lib/x86_64-linux-gnu/mit-krb5 gssapi_krb5 krb5)
endif()
function(tbv_link_cclient target)
  get_target_property(type ${target} TYPE)
  if(ARGV1 STREQUAL "INTERFACE" OR NOT type STREQUAL "EXECUTABLE")
    # A library, or a test's object files: the executable that takes them links the mail library.
    tbv_link_into_executables(${target} tbv_cclient_archive)
    target_link_options(${target} INTERFACE "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-Wl,--wrap=net_open>")
  else()
    target_link_options(${target} PRIVATE -Wl,--wrap=net_open)
    target_link_libraries(${target} PRIVATE tbv_cclient_archive)
  endif()
endfunction()

# Flags for bridge files that include the mail library's headers (and never a Qt header).
function(tbv_cclient_sources)
  set_source_files_properties(${ARGN} PROPERTIES
    COMPILE_OPTIONS "-fno-operator-names;-D_DEFAULT_SOURCE;-Wno-write-strings;-Wno-sign-compare;-Wno-missing-field-initializers"
    SKIP_PRECOMPILE_HEADERS ON)
  foreach(f IN LISTS ARGN)
    set_property(SOURCE ${f} APPEND PROPERTY INCLUDE_DIRECTORIES /usr/include/c-client)
    get_filename_component(path ${f} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY TBV_BRIDGE_FILES ${path})
  endforeach()
endfunction()

# A bridge file compiled into a shared library would take the mail library with it: every bridge
# file of src/ is listed under BRIDGE.
function(_tbv_check_bridges)
  get_property(bridges GLOBAL PROPERTY TBV_BRIDGE_FILES)
  get_property(libraries GLOBAL PROPERTY TBV_SHARED_LIBRARIES)
  foreach(lib IN LISTS libraries)
    get_target_property(sources ${lib} SOURCES)
    get_target_property(dir ${lib} SOURCE_DIR)
    foreach(s IN LISTS sources)
      get_filename_component(path ${s} ABSOLUTE BASE_DIR ${dir})
      if(path IN_LIST bridges)
        message(FATAL_ERROR "${s} includes the mail library's headers: list it under BRIDGE of ${lib}")
      endif()
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tbv_check_bridges)

# The sanitizer options (VAR=value items, none outside the sanitizer builds) for a test whose
# programs load the web engine (WEB true) or not; tbv_add_test gives them to its cases, and a test
# added with add_test takes them as its ENVIRONMENT. The web engine's own code deletes with a
# mismatched size: windows and web pages are checked for everything else.
function(tbv_sanitizer_environment out web)
  set(environment)
  if(TBV_SANITIZE OR TBV_FUZZ)
    set(asan detect_leaks=0)
    set(ubsan print_stacktrace=1:halt_on_error=1)
    if(web)
      string(APPEND asan :new_delete_type_mismatch=0)
      # Its vtables without type information: see the file.
      string(APPEND ubsan :suppressions=${CMAKE_SOURCE_DIR}/tests/ubsan-web-engine.supp)
    endif()
    list(APPEND environment ASAN_OPTIONS=${asan} UBSAN_OPTIONS=${ubsan})
  endif()
  set(${out} ${environment} PARENT_SCOPE)
endfunction()

# Every test's time-out is its figure times this: the figures were set on a quiet machine with many
# cores, and a time-out that fires because the machine is busy fails the suite by chance. A test that
# hangs still ends, only later.
set(TBV_TEST_TIMEOUT_SCALE 3 CACHE STRING "Factor applied to every test's time-out")

# set_tests_properties with TIMEOUT scaled as above. Each property is set on its own, so that a value
# holding a list (LABELS "a;b", an environment) passes through whole.
function(tbv_set_tests_properties)
  set(tests)
  set(i 0)
  while(i LESS ARGC AND NOT "${ARGV${i}}" STREQUAL "PROPERTIES")
    list(APPEND tests "${ARGV${i}}")
    math(EXPR i "${i} + 1")
  endwhile()
  math(EXPR i "${i} + 1")
  while(i LESS ARGC)
    math(EXPR v "${i} + 1")
    set(key "${ARGV${i}}")
    set(value "${ARGV${v}}")
    if(key STREQUAL "TIMEOUT")
      math(EXPR value "${value} * ${TBV_TEST_TIMEOUT_SCALE}")
    endif()
    set_tests_properties(${tests} PROPERTIES ${key} "${value}")
    math(EXPR i "${i} + 2")
  endwhile()
endfunction()

# tbv_add_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [PEERS] [GUI] [CCLIENT] [ALONE] [WEB] [TIMEOUT s]
#               [SANITIZER_TIMEOUT s])
# A group of GoogleTest cases. The groups of one folder are compiled into one test program (one for
# GUI groups, with a QApplication, and one for the others), and each case is registered with CTest
# on its own with its group's labels, time-out and fixtures. NAME is an object library, so that
# target_* commands on it still apply to the group's files. PEERS makes the cases depend on the
# test-server fixture; CCLIENT links the mail library; ALONE gives the group a program of its own
# (for a group that changes what the whole process sees, such as resources or the link line); WEB says
# that a program the cases start loads the web engine (GUI groups and web, ui and app labels imply it).
# SANITIZER_TIMEOUT replaces TIMEOUT in the sanitizer builds, for a group that starts programs many
# times: there the loader alone takes a second or more at each start.
function(tbv_add_test name)
  cmake_parse_arguments(ARG "PEERS;GUI;CCLIENT;ALONE;WEB" "TIMEOUT;SANITIZER_TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(MAKE_C_IDENTIFIER "${folder}" folder)
  if(ARG_ALONE)
    set(program tbv_tests_${name})
  elseif(ARG_GUI)
    set(program tbv_tests_${folder}_gui)
  else()
    set(program tbv_tests_${folder})
  endif()
  if(NOT TARGET ${program})
    _tbv_add_test_program(${program} ${ARG_GUI})
  endif()

  add_library(${name} OBJECT ${ARG_SOURCES})
  _tbv_needs_moc(moc ${ARG_SOURCES})
  if(moc OR CMAKE_AUTOMOC)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock Qt6::Core)
  if(ARG_GUI)
    target_link_libraries(${name} PRIVATE Qt6::Widgets)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(ARG_CCLIENT)
    tbv_link_cclient(${name})
  endif()
  if(TARGET ${program}_pch)
    target_precompile_headers(${name} REUSE_FROM ${program}_pch)
  endif()
  target_link_libraries(${program} PRIVATE ${name})

  # What the discovery needs to give each case its group's properties.
  if(ARG_SANITIZER_TIMEOUT AND (TBV_SANITIZE OR TBV_FUZZ))
    set(ARG_TIMEOUT ${ARG_SANITIZER_TIMEOUT})
  elseif(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${TBV_TEST_TIMEOUT_SCALE}")
  set(files)
  foreach(s IN LISTS ARG_SOURCES)
    get_filename_component(path ${s} ABSOLUTE)
    file(RELATIVE_PATH path ${CMAKE_SOURCE_DIR} ${path})
    list(APPEND files ${path})
  endforeach()
  set(environment QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 TBV_PEERS_DIR=${CMAKE_BINARY_DIR}/peers)
  set(web OFF)
  if(ARG_GUI OR ARG_WEB OR "web" IN_LIST ARG_LABELS OR "ui" IN_LIST ARG_LABELS OR "app" IN_LIST ARG_LABELS)
    set(web ON)
  endif()
  tbv_sanitizer_environment(sanitizers ${web})
  list(APPEND environment ${sanitizers})
  set_property(TARGET ${program} APPEND_STRING PROPERTY TBV_TEST_GROUPS
    "tbv_test_group([==[${name}]==] [==[${files}]==] [==[${ARG_LABELS}]==] ${ARG_TIMEOUT} ${ARG_PEERS} [==[${environment}]==])\n")
endfunction()

# Whether a test's files (or the headers of the same name beside them) declare Qt meta-objects or
# include the meta-object compiler's output: a group without saves the compiler's two steps.
function(_tbv_needs_moc out)
  foreach(s IN LISTS ARGN)
    get_filename_component(path ${s} ABSOLUTE)
    get_filename_component(dir ${path} DIRECTORY)
    get_filename_component(base ${path} NAME_WE)
    foreach(f ${path} ${dir}/${base}.h)
      if(EXISTS ${f})
        file(STRINGS ${f} hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|#include \"[^\"]*\\.moc\"|#include \"moc_")
        if(hits)
          set(${out} ON PARENT_SCOPE)
          return()
        endif()
      endif()
    endforeach()
  endforeach()
  set(${out} OFF PARENT_SCOPE)
endfunction()

# A folder's test program: the test main (with a QApplication when GUI is true) and, at the end of
# the folder, the file that registers its cases with CTest.
function(_tbv_add_test_program program gui)
  add_executable(${program})
  if(gui)
    target_link_libraries(${program} PRIVATE tbv_test_main_gui)
  else()
    target_link_libraries(${program} PRIVATE tbv_test_main)
  endif()
  target_link_libraries(${program} PRIVATE GTest::gtest GTest::gmock)
  set_property(TARGET ${program} PROPERTY TBV_TEST_GROUPS "")
  # The program's groups share one precompiled header, compiled with the flags they have in common
  # (their own definitions differ only in macros the headers never name).
  if(TBV_PCH AND gui)
    tbv_precompiled_owner(${program}_pch HEADERS ${TBV_PCH_WIDGETS} ${TBV_PCH_TESTS}
      LIBS Qt6::Widgets GTest::gtest GTest::gmock)
  elseif(TBV_PCH)
    tbv_precompiled_owner(${program}_pch HEADERS ${TBV_PCH_CORE} ${TBV_PCH_TESTS} LIBS Qt6::Core GTest::gtest GTest::gmock)
  endif()
  # (A deferred call's arguments are read when it runs: the name goes in now.)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _tbv_register_test_program [[${program}]])")
endfunction()

# Writes the file CTest includes before it runs: it lists the program's cases (once per build of the
# program) and registers each with its group's properties (cmake/TbvTestCases.cmake).
function(_tbv_register_test_program program)
  get_target_property(groups ${program} TBV_TEST_GROUPS)
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${program}_include.cmake)
  string(CONCAT content
    "set(TBV_TEST_PROGRAM [==[$<TARGET_FILE:${program}>]==])\n"
    "set(TBV_TEST_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
    "set(TBV_TEST_CASES_FILE [==[${CMAKE_CURRENT_BINARY_DIR}/${program}_cases.cmake]==])\n"
    "set(TBV_TEST_SOURCE_DIR [==[${CMAKE_SOURCE_DIR}]==])\n"
    "set(TBV_TEST_BINARY_DIR [==[${CMAKE_BINARY_DIR}]==])\n"
    "include([==[${CMAKE_SOURCE_DIR}/cmake/TbvTestCases.cmake]==])\n"
    "${groups}"
    "tbv_register_test_cases()\n")
  file(GENERATE OUTPUT ${include} CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

# tbv_add_fuzzer(NAME SOURCES ... [LIBS ...] [CORPUS dir] [CCLIENT]): a libFuzzer target with clang
# (TBV_FUZZ); otherwise a replay driver that runs every file of the corpus, registered as a test.
# With TBV_FUZZ, the target tbv_fuzzers builds them all and fuzz-targets.txt in the build folder lists
# each with its program and seed corpus (scripts/check-sanitizers runs them).
function(tbv_add_fuzzer name)
  cmake_parse_arguments(ARG "CCLIENT" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(TBV_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    if(NOT TARGET tbv_fuzzers)
      add_custom_target(tbv_fuzzers)
      cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tbv_write_fuzz_targets)
    endif()
    add_dependencies(tbv_fuzzers ${name})
    set_property(GLOBAL APPEND_STRING PROPERTY TBV_FUZZ_TARGETS "${name} $<TARGET_FILE:${name}> ${ARG_CORPUS}\n")
  else()
    add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz_replay_main.cpp)
    if(TBV_BUILD_TESTS AND ARG_CORPUS)
      add_test(NAME ${name}_replay COMMAND ${name} ${ARG_CORPUS})
      tbv_set_tests_properties(${name}_replay PROPERTIES LABELS fuzz TIMEOUT 300)
      # The seeds include the hostile replies the fuzz runs found: the leaks inside the mail library
      # they reach are skipped here as there (the file says which and why), and every other leak counts.
      if(TBV_SANITIZE)
        set_tests_properties(${name}_replay PROPERTIES ENVIRONMENT
          "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/fuzz/lsan-suppressions.txt")
      endif()
    endif()
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(ARG_CCLIENT)
    tbv_link_cclient(${name})
  endif()
endfunction()

function(_tbv_write_fuzz_targets)
  get_property(targets GLOBAL PROPERTY TBV_FUZZ_TARGETS)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets.txt CONTENT "${targets}")
endfunction()

# Links ScrollSkins into an executable that names none of its symbols: without --no-as-needed the
# linker would drop it, and with it the classes its layouts name. Installed executables find it in
# ../lib beside their own folder.
function(tbv_link_scrollskins target)
  target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed" ScrollSkins "-Wl,--pop-state")
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
endfunction()
