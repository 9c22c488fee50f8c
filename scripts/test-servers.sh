# Sourced by test.sh: starts and stops the servers the tests talk to on
# 127.0.0.1. Each later feature that needs a server adds it here.
start_test_servers() { :; }
stop_test_servers() { :; }
