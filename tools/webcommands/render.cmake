target_sources(tbvtool-web PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support/WebTool.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/SessionTool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../support/ToolAccount.cpp)
target_link_libraries(tbvtool-web PRIVATE tbv_web tbv_app)
add_dependencies(tbvtool-web AttachmentPlugin)
