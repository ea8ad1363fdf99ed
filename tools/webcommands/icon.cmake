target_link_libraries(tbvtool-web PRIVATE tbv_models Qt6::Network Qt6::Gui)
