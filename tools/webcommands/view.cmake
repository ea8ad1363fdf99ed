# view opens a message viewer window: it brings the message views (and the browser engine).
target_link_libraries(tbvtool-web PRIVATE tbv_views_message tbv_web tbv_app)
