# render and attachments show messages in the browser engine: only they bring it into tbvtool.
target_sources(tbvtool PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support/WebTool.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/SessionTool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../support/ToolAccount.cpp)
target_link_libraries(tbvtool PRIVATE tbv_web tbv_app)
add_dependencies(tbvtool AttachmentPlugin)
