#!/usr/bin/env bash
# The sub-credential invitation pair: loads Moskel (compose view service) and
# Glenvok (messaging extension) through the platform's module host, then runs
# every invitation scenario on a simulated sender's and recipient's device
# and prints the transcript.
set -euo pipefail
moskel="$NB_BUILD/extensions/Moskel/Moskel.bundle"
glenvok="$NB_BUILD/extensions/Glenvok/Glenvok.bundle"
host="$NB_BUILD/platform/kelvo/foundation/kelvo_host"
echo "--- module host"
"$host" "$moskel" com.velmor.wallet.SubcredentialMessageComposeViewService/1
"$host" "$glenvok" kelvo.messaging.MessagesExtension/1
echo "--- invitation scenarios"
"$NB_BUILD/platform/kelvo/messaging/host/kelvo_messages" --compose-service "$moskel" --extension "$glenvok"
