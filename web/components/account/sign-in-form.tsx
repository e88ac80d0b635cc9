"use client";
// The sign-in form shared by the sign-in screen and the add-account dialog. A sign-in makes its account the
// active session; onSession is told afterwards, with whether the account was stored already.
import { useEffect, useRef, useState } from "react";
import { Loader2 } from "lucide-react";
import { Button } from "@/components/ui/controls";
import { failureText, type AuthSession } from "@/lib/api";
import { useAccounts, useSignInMicrosoft, useSignInOffline } from "@/lib/query/accounts";
import { useNativeEvent } from "@/lib/use-native-event";

function MicrosoftMark() {
  return (
    <svg viewBox="0 0 21 21" width="16" height="16" aria-hidden>
      <rect x="1" y="1" width="9" height="9" fill="#f25022" />
      <rect x="11" y="1" width="9" height="9" fill="#7fba00" />
      <rect x="1" y="11" width="9" height="9" fill="#00a4ef" />
      <rect x="11" y="11" width="9" height="9" fill="#ffb900" />
    </svg>
  );
}

export function SignInForm({
  onSession,
}: {
  onSession?: (session: AuthSession, alreadyAdded: boolean) => unknown;
}) {
  const accounts = useAccounts();
  const signInMicrosoft = useSignInMicrosoft();
  const signInOffline = useSignInOffline();
  const busy = signInMicrosoft.isPending || signInOffline.isPending;
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [progress, setProgress] = useState<string | null>(null);
  // The form is replaced by the spinner while busy; after a failure the focus goes back to what started it.
  const root = useRef<HTMLDivElement>(null);
  const refocus = useRef<"microsoft" | "offline" | null>(null);
  useEffect(() => {
    if (busy || !refocus.current) return;
    root.current?.querySelector<HTMLElement>(`[data-refocus="${refocus.current}"]`)?.focus();
    refocus.current = null;
  });

  useNativeEvent<{ stage: string; message: string }>("auth://progress", (e) => setProgress(e.message));

  // The stored ids before the call: the sign-in refreshes the list before onSession runs.
  const storedIds = () => new Set((accounts.data ?? []).map((a) => a.profile.id));

  const microsoft = async () => {
    setError(null);
    setProgress(null);
    const before = storedIds();
    try {
      const session = await signInMicrosoft.mutateAsync();
      onSession?.(session, before.has(session.profile.id));
    } catch (e) {
      setError(failureText(e, "Sign-in failed."));
      refocus.current = "microsoft";
    } finally {
      setProgress(null);
    }
  };

  const offline = async () => {
    if (busy || name.trim() === "") return;
    setError(null);
    const before = storedIds();
    try {
      const session = await signInOffline.mutateAsync(name.trim());
      onSession?.(session, before.has(session.profile.id));
    } catch (e) {
      setError(failureText(e, "Couldn't start offline session."));
      refocus.current = "offline";
    }
  };

  return (
    <div ref={root} className="flex flex-col gap-4">
      {error && (
        <p role="alert" className="text-sm text-danger">
          {error}
        </p>
      )}
      {busy ? (
        <div className="flex flex-col items-center gap-3 py-6 text-sm text-muted">
          <Loader2 className="animate-spin text-accent" size={28} />
          <span>{progress ?? "Signing in..."}</span>
        </div>
      ) : (
        <>
          <Button size="lg" className="w-full" data-refocus="microsoft" onClick={microsoft}>
            <MicrosoftMark />
            Sign in with Microsoft
          </Button>
          <div className="flex items-center gap-3 text-xs text-muted">
            <span className="h-px flex-1 bg-border" />
            or play offline
            <span className="h-px flex-1 bg-border" />
          </div>
          <form
            className="flex gap-2"
            onSubmit={(e) => {
              e.preventDefault();
              void offline();
            }}
          >
            <input
              value={name}
              onChange={(e) => setName(e.target.value)}
              placeholder="Username"
              aria-label="Username"
              data-refocus="offline"
              enterKeyHint="go"
              className="glass-input h-10 min-w-0 flex-1 rounded-xl px-3 text-sm"
            />
            <Button type="submit" variant="ghost" disabled={busy || name.trim() === ""}>
              Play offline
            </Button>
          </form>
        </>
      )}
    </div>
  );
}
