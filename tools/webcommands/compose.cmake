# compose runs the compose document and its window (offscreen) over the whole stack.
target_sources(tbvtool-web PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support/ModelEnvironment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../support/SharedTool.cpp)
target_link_libraries(tbvtool-web PRIVATE tbv_compose tbv_web tbv_app)
tbv_link_cclient(tbvtool-web)
