target_sources(tbvtool PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support/SessionTool.cpp)
target_link_libraries(tbvtool PRIVATE tbv_content tbv_sessions tbv_database tbv_models)
