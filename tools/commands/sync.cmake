target_sources(tbvtool PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support/ToolAccount.cpp)
target_link_libraries(tbvtool PRIVATE tbv_app tbv_sessions tbv_database tbv_models)
tbv_link_cclient(tbvtool)
