"use client";
// Joining games through Discord and join links: a friend's request to join the player's game, and an invite
// or link that takes the player into a server with a matching instance (made first when there is none).
import { useState } from "react";
import { useRouter } from "next/navigation";
import { Loader2, Plus } from "lucide-react";
import { Button } from "@/components/ui/controls";
import { DialogBody, DialogFooter, DialogFrame, DialogHeader } from "@/components/ui/dialog-frame";
import { api, failureText, type JoinRequest, type PendingJoin } from "@/lib/api";
import { discordAvatarUrl, joinInstanceRequest, joinTarget } from "@/lib/join-rules";
import { useCreateInstance, useInstances } from "@/lib/query/instances";
import { useLoadOnce } from "@/lib/use-load-once";
import { useNativeEvent } from "@/lib/use-native-event";
import { LaunchButton } from "./launch-button";

export function DiscordJoinDialogs() {
  const [request, setRequest] = useState<JoinRequest | null>(null);
  const [invite, setInvite] = useState<PendingJoin | null>(null);
  useNativeEvent<JoinRequest>("discord://join_request", setRequest);
  useNativeEvent<unknown>("discord://join_request_resolved", () => setRequest(null));
  useNativeEvent<PendingJoin>("discord://join", setInvite);
  // A join link that started the program, or came before the pages were ready, waits on the native side.
  useLoadOnce(
    () => api.discord.takePendingJoin(),
    (pending) => {
      if (pending) setInvite(pending);
    },
  );
  return (
    <>
      {request && <JoinRequestDialog request={request} onClose={() => setRequest(null)} />}
      {invite && <JoinInviteDialog invite={invite} onClose={() => setInvite(null)} />}
    </>
  );
}

export function JoinRequestDialog({ request, onClose }: { request: JoinRequest; onClose: () => void }) {
  const [answering, setAnswering] = useState(false);
  const avatar = discordAvatarUrl(request.user_id, request.avatar);
  const respond = (accept: boolean) => {
    setAnswering(true);
    api.discord
      .respondJoinRequest(accept)
      .catch(() => undefined)
      .finally(onClose);
  };
  return (
    <DialogFrame layer="top" label="Join request" className="w-[380px]">
      <div className="flex flex-col items-center gap-3 p-6 text-center">
        {avatar ? (
          <img src={avatar} alt="" width={64} height={64} className="h-16 w-16 rounded-full" />
        ) : (
          <span className="h-16 w-16 rounded-full bg-white/15" aria-hidden data-testid="avatar-placeholder" />
        )}
        <div>
          <p className="text-lg font-bold">{request.username}</p>
          <p className="text-muted">wants to join your game</p>
        </div>
        <div className="mt-2 flex gap-3">
          <Button variant="ghost" disabled={answering} onClick={() => respond(false)}>
            Decline
          </Button>
          <Button disabled={answering} onClick={() => respond(true)}>
            Accept
          </Button>
        </div>
      </div>
    </DialogFrame>
  );
}

export function JoinInviteDialog({ invite, onClose }: { invite: PendingJoin; onClose: () => void }) {
  const router = useRouter();
  const instances = useInstances().data;
  const create = useCreateInstance();
  const [error, setError] = useState<string | null>(null);
  const target = joinTarget(invite);
  const heading = invite.via_link ? "Join server" : "Invite to join";
  const matches = (instances ?? []).filter(
    (i) => i.minecraft_version === invite.minecraft_version && i.loader === invite.loader,
  );

  const createInstance = () => {
    setError(null);
    create.mutate(joinInstanceRequest(invite), {
      onError: (e) => setError(failureText(e, "Couldn't create the instance.")),
    });
  };

  return (
    <DialogFrame layer="top" className="w-[480px]">
      <DialogHeader
        title={heading}
        subtitle={
          <>
            {invite.via_link ? "Join" : "A friend invited you to"} <span className="font-semibold text-foreground">{invite.server}</span> ({target}).
          </>
        }
      />
      <DialogBody className="gap-3">
        {matches.length > 0 ? (
          <ul className="flex flex-col gap-2">
            {matches.map((instance) => (
              <li key={instance.id} className="flex items-center justify-between gap-3 rounded-xl border border-border p-3">
                <span className="min-w-0 truncate font-semibold">{instance.name}</span>
                <LaunchButton instance={instance} targetServer={invite.server} label="Launch & join" size="sm" />
              </li>
            ))}
          </ul>
        ) : (
          <>
            <p>You don&apos;t have a {target} instance yet. Tolvar can make one for this server.</p>
            <div>
              <Button disabled={create.isPending} onClick={createInstance}>
                {create.isPending ? <Loader2 size={14} className="animate-spin" /> : <Plus size={14} />}
                {create.isPending ? "Creating..." : `Create ${target} instance`}
              </Button>
            </div>
            {error && (
              <p role="alert" className="text-danger">
                {error}
              </p>
            )}
          </>
        )}
      </DialogBody>
      <DialogFooter className="gap-3 p-5">
        {matches.length === 0 && (
          <Button
            variant="ghost"
            onClick={() => {
              router.push("/instances");
              onClose();
            }}
          >
            Go to instances
          </Button>
        )}
        <Button variant="ghost" onClick={onClose}>
          Close
        </Button>
      </DialogFooter>
    </DialogFrame>
  );
}
